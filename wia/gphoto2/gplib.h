// libgphoto2 for the camera provider, loaded at run time so that a machine without it
// still loads the provider (which then lists no camera and says why): the cameras found,
// and one opened camera with its folders, files, downloads, capture and deletion. Every
// name, size and count a camera reports is checked here before the provider sees it.
#pragma once

#include <gphoto2/gphoto2-version.h>
#include <gphoto2/gphoto2.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kxgp {

// A camera reports at most this many of each; more is refused.
constexpr size_t kMaxCameras = 256;
constexpr size_t kMaxFolderEntries = 65536;
// A file name's bytes, and a folder path's (the framework's own paths hold 1023).
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPathBytes = 1023;
// A file must fit one page of a banded transfer, whose sizes are 32-bit.
constexpr uint64_t kMaxFileBytes = 0x7FFFFFFF;

// Writes one line to the standard error, prefixed with the provider's name.
void Report(const std::string& Text);
// Text with control bytes and bytes that are not UTF-8 written as \xNN, for messages.
std::string Printable(const std::string& Text);
// A name a camera may give a file or folder: valid UTF-8 of 1 to kMaxNameBytes bytes,
// without a slash, backslash or control character, and neither "." nor "..". A name that
// passes names nothing outside the folder it is in, on the camera or on disk.
bool IsSafeName(const std::string& Name);

// The framework's functions; loaded once per library path, never unloaded.
struct TLib {
#define KXGP_FUNCTIONS(X)                                                                                              \
    X(gp_context_new) X(gp_context_unref) X(gp_context_set_error_func) X(gp_context_set_cancel_func)                \
    X(gp_context_set_progress_funcs) X(gp_abilities_list_new) X(gp_abilities_list_load)                             \
    X(gp_abilities_list_detect) X(gp_abilities_list_lookup_model) X(gp_abilities_list_get_abilities)                \
    X(gp_port_info_list_new) X(gp_port_info_list_load) X(gp_port_info_list_lookup_path)                             \
    X(gp_port_info_list_get_info) X(gp_list_new) X(gp_list_free) X(gp_list_count) X(gp_list_get_name)              \
    X(gp_list_get_value) X(gp_camera_new) X(gp_camera_set_abilities) X(gp_camera_set_port_info) X(gp_camera_init)  \
    X(gp_camera_exit) X(gp_camera_unref) X(gp_camera_get_abilities) X(gp_camera_folder_list_files)                  \
    X(gp_camera_folder_list_folders) X(gp_camera_file_get_info) X(gp_camera_file_get) X(gp_camera_file_delete)     \
    X(gp_camera_capture) X(gp_file_new) X(gp_file_unref) X(gp_file_get_data_and_size) X(gp_result_as_string)       \
    X(gp_library_version)
#define KXGP_MEMBER(F) decltype(&::F) F = nullptr;
    KXGP_FUNCTIONS(KXGP_MEMBER)
#undef KXGP_MEMBER

    std::string Path;
    // Filled once, on first need, under Lock.
    std::mutex Lock;
    CameraAbilitiesList* Abilities = nullptr;
    GPPortInfoList* Ports = nullptr;
    std::string Version;
    std::string Error(int Result) const;
};

// The framework at the path the test setting names (KX_GPHOTO2_TEST_LIBRARY, absolute), or
// the system's; nullptr, with the reason in Why, when it cannot be loaded or lacks a
// function the provider calls.
TLib* Load(std::string& Why);

struct TCameraDesc {
    std::string Model, Port;
    std::string Driver;  // the framework's name of the camera's driver ("ptp2", "directory")
    std::string Id() const { return Model + "|" + Port; }
};

// The cameras present: the directory-browse camera of the test setting
// (KX_GPHOTO2_TEST_FOLDER, an absolute folder) when it is set, else those the framework
// detects. False, with the reason in Why, when the framework cannot start.
bool Detect(TLib& L, std::vector<TCameraDesc>& Cameras, std::string& Why);

struct TFileInfo {
    std::string Mime;       // empty when the camera does not say
    uint64_t Size = 0;
    bool HasSize = false;
    bool HasTime = false;
    std::time_t Time = 0;
    bool Deletable = true;  // false when the camera says the file may not be deleted
};

struct TPicture {
    std::string Folder, Name;
};

struct TEntries {
    std::vector<std::string> Folders, Files;
};

// One opened camera. Calls from several threads take turns; a call made from inside a
// download's progress (the same thread) is refused rather than re-entering the framework.
class TCamera {
public:
    ~TCamera();
    TCamera(const TCamera&) = delete;
    TCamera& operator=(const TCamera&) = delete;

    // nullptr, with the reason in Why, when the camera cannot be opened.
    static std::shared_ptr<TCamera> Open(TLib& L, const TCameraDesc& Desc, std::string& Why);

    const TCameraDesc& Desc() const { return FDesc; }
    bool CanCapture() const { return FCanCapture; }
    bool CanDelete() const { return FCanDelete; }

    // The folders and files of Folder ("/" or "/a/b"), names checked; entries with a name
    // that is not safe are left out and reported. False when the camera fails or reports
    // more than kMaxFolderEntries.
    bool List(const std::string& Folder, TEntries& Out);
    bool Info(const std::string& Folder, const std::string& Name, TFileInfo& Out);
    // The whole file; Progress gets 0..100 while the camera sends it and answers false to
    // cancel. False (Why says) on failure, cancel, or a file of more than kMaxFileBytes.
    bool Download(const std::string& Folder, const std::string& Name, std::vector<uint8_t>& Data,
                  const std::function<bool(int)>& Progress, std::string& Why);
    // A new picture; its folder and name, checked.
    bool Capture(std::string& Folder, std::string& Name, std::string& Why);
    // The last picture taken, once: false when none was taken since it was last asked.
    bool TakeTaken(TPicture& Picture);
    bool Delete(const std::string& Folder, const std::string& Name, std::string& Why);

private:
    TCamera(TLib& L, const TCameraDesc& Desc);
    // The framework's error text for Result, with what the driver said.
    std::string Failure(const char* What, int Result);

    struct TGuard;
    TLib& FL;
    TCameraDesc FDesc;
    Camera* FCamera = nullptr;
    GPContext* FContext = nullptr;
    bool FCanCapture = false;
    bool FCanDelete = false;
    std::recursive_mutex FLock;
    bool FBusy = false;
    std::string FDriverError;
    // The running download's progress and cancel answer.
    const std::function<bool(int)>* FProgress = nullptr;
    float FTarget = 0;
    bool FCancelled = false;
    bool FHasTaken = false;
    TPicture FTaken;
};

// "/" + Name, or Folder + "/" + Name.
std::string Join(const std::string& Folder, const std::string& Name);

}  // namespace kxgp
