// The reason a save failed, and the save of a named file that notes it.
#include "io/savefailure.h"

#include <exception>

#include "platform/safefile.h"
#include "platform/stream.h"

void TKXSaveFailure::NoteSaveFailure(const std::string& Why)
{
    if (FSaveFailure.empty())
        FSaveFailure = Why;
}

void TKXSaveFailure::NoteWriteFailure(TStream* Stream)
{
    if (Stream && !Stream->WriteFailure().empty())
        FSaveFailure = Stream->WriteFailure();
}

void TKXSaveFailure::SaveThroughSafeFile(const std::string& FileName, const std::function<bool(TStream*)>& Write)
{
    try {
        TKXSafeFileWriter file(FileName);
        if (Write(file.Stream()))
            file.Commit();
        else
            NoteWriteFailure(file.Stream());
    } catch (const std::exception& e) {
        NoteSaveFailure(e.what());
        throw;
    }
}
