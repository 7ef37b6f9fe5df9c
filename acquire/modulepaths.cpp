// Where the device layers find their run-time modules.
#include "acquire/modulepaths.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace Kxacquire {

std::vector<std::string> KXModulePaths(const std::string& List, const char* Env, const char* Folder)
{
    std::string list = List;
    if (list.empty())
        if (const char* e = std::getenv(Env))
            list = e;
    std::vector<std::string> out;
    if (list.empty()) {
        if (!QCoreApplication::instance())
            return out;
        const std::string dir = QCoreApplication::applicationDirPath().toStdString() + "/" + Folder;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir, ec))
            if (e.path().extension() == ".so")
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

}  // namespace Kxacquire
