/* A stand-in for libgphoto2 that the camera provider's hostile tests load in its place:
 * its cameras, files and answers come from a scenario file (KX_FAKE_GPHOTO2), so that a
 * camera can report what no real test camera does: names that climb out of their folder,
 * absurd sizes and counts, downloads that differ from their information, progress and a
 * camera that takes pictures. Names in the scenario are written with %XX escapes.
 *
 *   camera MODEL PORT [capture] [nodelete]   a camera the detection reports
 *   cameras N                                 the detection reports N cameras
 *   folder PARENT NAME                        a folder of the camera
 *   file FOLDER NAME MIME INFOSIZE DATA       a file whose information gives INFOSIZE bytes;
 *                                             DATA: a file whose bytes it sends, or
 *                                             "zeros:N" for N zero bytes
 *   many FOLDER N                             N more files in FOLDER ("f0" ...); one
 *                                             such folder
 *   shot FOLDER NAME DATA                     what taking a picture makes
 *   progress                                  downloads report progress in ten steps
 *   listfails FOLDER                          listing FOLDER fails
 */
#include <gphoto2/gphoto2-version.h>
#include <gphoto2/gphoto2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

struct FakeFile {
    char Folder[1024], Name[1024], Mime[64];
    unsigned long long InfoSize;
    char Data[1024];
    int IsFolder;
};

static struct {
    int Loaded;
    char Model[128], Port[256];
    int Capture, NoDelete, Progress, Cameras;
    struct FakeFile* Files;
    int Count, Cap;
    /* A shot's names as long as the path the camera reports can carry them. */
    char ShotFolder[sizeof(((CameraFilePath*)0)->folder)], ShotName[sizeof(((CameraFilePath*)0)->name)];
    char ShotData[1024];
    int Shots;
    char ListFails[1024];
    char ManyFolder[1024];
    int ManyCount;
    struct FakeFile Many;
} S;

struct _GPContext {
    GPContextCancelFunc Cancel;
    GPContextProgressStartFunc Start;
    GPContextProgressUpdateFunc Update;
    GPContextErrorFunc Error;
    void *CancelData, *ProgressData, *ErrorData;
};
struct _CameraList {
    int Count, Cap;
    char** Names;
    char** Values;
};
struct _CameraFile {
    char* Data;
    unsigned long Size;
};
struct _CameraAbilitiesList {
    int Unused;
};
struct _GPPortInfoList {
    int Unused;
};
struct _GPPortInfo {
    int Unused;
};

static struct _GPPortInfo thePort;

static void Unescape(const char* In, char* Out, size_t Size)
{
    size_t n = 0;
    for (; *In && n + 1 < Size; ++In) {
        unsigned v;
        if (In[0] == '%' && In[1] && In[2] && sscanf(In + 1, "%2x", &v) == 1) {
            Out[n++] = (char)v;
            In += 2;
        } else {
            Out[n++] = *In;
        }
    }
    Out[n] = 0;
}

static struct FakeFile* Add(void)
{
    if (S.Count == S.Cap) {
        S.Cap = S.Cap ? S.Cap * 2 : 16;
        S.Files = realloc(S.Files, (size_t)S.Cap * sizeof *S.Files);
    }
    memset(&S.Files[S.Count], 0, sizeof *S.Files);
    return &S.Files[S.Count++];
}

static void Load(void)
{
    if (S.Loaded)
        return;
    S.Loaded = 1;
    S.Cameras = 1;
    const char* path = getenv("KX_FAKE_GPHOTO2");
    FILE* f = path ? fopen(path, "r") : NULL;
    char line[4096], a[1024], b[1024], c[1024], d[1024], e[1024];
    while (f && fgets(line, sizeof line, f)) {
        a[0] = b[0] = c[0] = d[0] = e[0] = 0;
        char key[32] = "";
        sscanf(line, "%31s", key);
        if (!strcmp(key, "camera")) {
            sscanf(line, "%*s %1023s %1023s %1023s %1023s", a, b, c, d);
            Unescape(a, S.Model, sizeof S.Model);
            Unescape(b, S.Port, sizeof S.Port);
            S.Capture = !strcmp(c, "capture") || !strcmp(d, "capture");
            S.NoDelete = !strcmp(c, "nodelete") || !strcmp(d, "nodelete");
        } else if (!strcmp(key, "cameras")) {
            sscanf(line, "%*s %d", &S.Cameras);
        } else if (!strcmp(key, "folder")) {
            sscanf(line, "%*s %1023s %1023s", a, b);
            struct FakeFile* x = Add();
            Unescape(a, x->Folder, sizeof x->Folder);
            Unescape(b, x->Name, sizeof x->Name);
            x->IsFolder = 1;
        } else if (!strcmp(key, "file")) {
            struct FakeFile* x = Add();
            sscanf(line, "%*s %1023s %1023s %63s %llu %1023s", a, b, x->Mime, &x->InfoSize, x->Data);
            Unescape(a, x->Folder, sizeof x->Folder);
            Unescape(b, x->Name, sizeof x->Name);
        } else if (!strcmp(key, "many")) {
            sscanf(line, "%*s %1023s %d", S.ManyFolder, &S.ManyCount);
        } else if (!strcmp(key, "shot")) {
            sscanf(line, "%*s %1023s %1023s %1023s", a, b, S.ShotData);
            Unescape(a, S.ShotFolder, sizeof S.ShotFolder);
            Unescape(b, S.ShotName, sizeof S.ShotName);
        } else if (!strcmp(key, "progress")) {
            S.Progress = 1;
        } else if (!strcmp(key, "listfails")) {
            sscanf(line, "%*s %1023s", S.ListFails);
        }
    }
    if (f)
        fclose(f);
}

static struct FakeFile* Find(const char* Folder, const char* Name)
{
    int k;
    char tail;
    if (S.ManyCount > 0 && !strcmp(Folder, S.ManyFolder) && sscanf(Name, "f%d%c", &k, &tail) == 1 && k >= 0 &&
        k < S.ManyCount) {
        snprintf(S.Many.Mime, sizeof S.Many.Mime, "image/jpeg");
        snprintf(S.Many.Data, sizeof S.Many.Data, "zeros:1");
        return &S.Many;
    }
    for (int i = 0; i < S.Count; ++i)
        if (!S.Files[i].IsFolder && !strcmp(S.Files[i].Folder, Folder) && !strcmp(S.Files[i].Name, Name))
            return &S.Files[i];
    return NULL;
}

/* ---- context ---- */
EXPORT GPContext* gp_context_new(void) { return calloc(1, sizeof(GPContext)); }
EXPORT void gp_context_unref(GPContext* C) { free(C); }
EXPORT void gp_context_set_error_func(GPContext* C, GPContextErrorFunc F, void* D)
{
    C->Error = F;
    C->ErrorData = D;
}
EXPORT void gp_context_set_cancel_func(GPContext* C, GPContextCancelFunc F, void* D)
{
    C->Cancel = F;
    C->CancelData = D;
}
EXPORT void gp_context_set_progress_funcs(GPContext* C, GPContextProgressStartFunc A, GPContextProgressUpdateFunc B,
                                          GPContextProgressStopFunc E, void* D)
{
    (void)E;
    C->Start = A;
    C->Update = B;
    C->ProgressData = D;
}

/* ---- lists ---- */
EXPORT int gp_list_new(CameraList** L)
{
    *L = calloc(1, sizeof(CameraList));
    return GP_OK;
}
EXPORT int gp_list_free(CameraList* L)
{
    for (int i = 0; i < L->Count; ++i) {
        free(L->Names[i]);
        free(L->Values[i]);
    }
    free(L->Names);
    free(L->Values);
    free(L);
    return GP_OK;
}
EXPORT int gp_list_count(CameraList* L) { return L->Count; }
static void Append(CameraList* L, const char* Name, const char* Value)
{
    if (L->Count == L->Cap) {
        L->Cap = L->Cap ? L->Cap * 2 : 16;
        L->Names = realloc(L->Names, (size_t)L->Cap * sizeof(char*));
        L->Values = realloc(L->Values, (size_t)L->Cap * sizeof(char*));
    }
    L->Names[L->Count] = strdup(Name);
    L->Values[L->Count] = strdup(Value);
    ++L->Count;
}
EXPORT int gp_list_get_name(CameraList* L, int I, const char** N)
{
    if (I < 0 || I >= L->Count)
        return GP_ERROR_BAD_PARAMETERS;
    *N = L->Names[I];
    return GP_OK;
}
EXPORT int gp_list_get_value(CameraList* L, int I, const char** V)
{
    if (I < 0 || I >= L->Count)
        return GP_ERROR_BAD_PARAMETERS;
    *V = L->Values[I];
    return GP_OK;
}

/* ---- drivers and ports ---- */
EXPORT int gp_abilities_list_new(CameraAbilitiesList** L)
{
    *L = calloc(1, sizeof(CameraAbilitiesList));
    return GP_OK;
}
EXPORT int gp_abilities_list_load(CameraAbilitiesList* L, GPContext* C)
{
    (void)L;
    (void)C;
    Load();
    return GP_OK;
}
/* Each look for cameras reads the scenario anew: a test's camera starts as it says. */
EXPORT int gp_abilities_list_detect(CameraAbilitiesList* L, GPPortInfoList* P, CameraList* Out, GPContext* C)
{
    (void)L;
    (void)P;
    (void)C;
    free(S.Files);
    memset(&S, 0, sizeof S);
    Load();
    for (int i = 0; i < S.Cameras && S.Model[0]; ++i)
        Append(Out, S.Model, S.Port);
    return GP_OK;
}
EXPORT int gp_abilities_list_lookup_model(CameraAbilitiesList* L, const char* Model)
{
    (void)L;
    return S.Model[0] && !strcmp(Model, S.Model) ? 0 : GP_ERROR_MODEL_NOT_FOUND;
}
EXPORT int gp_abilities_list_get_abilities(CameraAbilitiesList* L, int I, CameraAbilities* A)
{
    (void)L;
    if (I != 0)
        return GP_ERROR_BAD_PARAMETERS;
    memset(A, 0, sizeof *A);
    snprintf(A->model, sizeof A->model, "%s", S.Model);
    snprintf(A->id, sizeof A->id, "fake");
    A->operations = S.Capture ? GP_OPERATION_CAPTURE_IMAGE : GP_OPERATION_NONE;
    A->file_operations = S.NoDelete ? GP_FILE_OPERATION_NONE : GP_FILE_OPERATION_DELETE;
    return GP_OK;
}
EXPORT int gp_port_info_list_new(GPPortInfoList** L)
{
    *L = calloc(1, sizeof(GPPortInfoList));
    return GP_OK;
}
EXPORT int gp_port_info_list_load(GPPortInfoList* L)
{
    (void)L;
    return GP_OK;
}
EXPORT int gp_port_info_list_lookup_path(GPPortInfoList* L, const char* Path)
{
    (void)L;
    return !strcmp(Path, S.Port) ? 0 : GP_ERROR_UNKNOWN_PORT;
}
EXPORT int gp_port_info_list_get_info(GPPortInfoList* L, int N, GPPortInfo* Info)
{
    (void)L;
    (void)N;
    *Info = &thePort;
    return GP_OK;
}

/* ---- the camera ---- */
EXPORT int gp_camera_new(Camera** C)
{
    *C = calloc(1, sizeof(Camera));
    return GP_OK;
}
EXPORT int gp_camera_set_abilities(Camera* C, CameraAbilities A)
{
    (void)C;
    (void)A;
    return GP_OK;
}
EXPORT int gp_camera_set_port_info(Camera* C, GPPortInfo I)
{
    (void)C;
    (void)I;
    return GP_OK;
}
EXPORT int gp_camera_init(Camera* C, GPContext* X)
{
    (void)C;
    (void)X;
    return GP_OK;
}
EXPORT int gp_camera_exit(Camera* C, GPContext* X)
{
    (void)C;
    (void)X;
    return GP_OK;
}
EXPORT int gp_camera_unref(Camera* C)
{
    free(C);
    return GP_OK;
}
EXPORT int gp_camera_get_abilities(Camera* C, CameraAbilities* A)
{
    (void)C;
    return gp_abilities_list_get_abilities(NULL, 0, A);
}
static int List(const char* Folder, CameraList* L, int Folders)
{
    if (S.ListFails[0] && !strcmp(Folder, S.ListFails))
        return GP_ERROR_IO;
    for (int i = 0; i < S.Count; ++i)
        if (S.Files[i].IsFolder == Folders && !strcmp(S.Files[i].Folder, Folder))
            Append(L, S.Files[i].Name, "");
    for (int i = 0; !Folders && i < S.ManyCount && !strcmp(Folder, S.ManyFolder); ++i) {
        char name[32];
        snprintf(name, sizeof name, "f%d", i);
        Append(L, name, "");
    }
    return GP_OK;
}
EXPORT int gp_camera_folder_list_files(Camera* C, const char* Folder, CameraList* L, GPContext* X)
{
    (void)C;
    (void)X;
    return List(Folder, L, 0);
}
EXPORT int gp_camera_folder_list_folders(Camera* C, const char* Folder, CameraList* L, GPContext* X)
{
    (void)C;
    (void)X;
    return List(Folder, L, 1);
}
EXPORT int gp_camera_file_get_info(Camera* C, const char* Folder, const char* Name, CameraFileInfo* I, GPContext* X)
{
    (void)C;
    (void)X;
    struct FakeFile* f = Find(Folder, Name);
    if (!f)
        return GP_ERROR_FILE_NOT_FOUND;
    memset(I, 0, sizeof *I);
    I->file.fields = GP_FILE_INFO_TYPE | GP_FILE_INFO_SIZE | GP_FILE_INFO_MTIME;
    snprintf(I->file.type, sizeof I->file.type, "%s", f->Mime);
    I->file.size = f->InfoSize;
    I->file.mtime = 1600000000;
    return GP_OK;
}
EXPORT int gp_file_new(CameraFile** F)
{
    *F = calloc(1, sizeof(CameraFile));
    return GP_OK;
}
EXPORT int gp_file_unref(CameraFile* F)
{
    free(F->Data);
    free(F);
    return GP_OK;
}
EXPORT int gp_file_get_data_and_size(CameraFile* F, const char** Data, unsigned long* Size)
{
    *Data = F->Data;
    *Size = F->Size;
    return GP_OK;
}
static int Fill(CameraFile* F, const char* Data)
{
    unsigned long n = 0;
    if (sscanf(Data, "zeros:%lu", &n) == 1) {
        F->Data = calloc(n ? n : 1, 1);
        F->Size = n;
        return F->Data ? GP_OK : GP_ERROR_NO_MEMORY;
    }
    FILE* in = fopen(Data, "rb");
    if (!in)
        return GP_ERROR_IO;
    fseek(in, 0, SEEK_END);
    F->Size = (unsigned long)ftell(in);
    fseek(in, 0, SEEK_SET);
    F->Data = malloc(F->Size ? F->Size : 1);
    const size_t got = fread(F->Data, 1, F->Size, in);
    fclose(in);
    return got == F->Size ? GP_OK : GP_ERROR_IO;
}
EXPORT int gp_camera_file_get(Camera* C, const char* Folder, const char* Name, CameraFileType T, CameraFile* F,
                              GPContext* X)
{
    (void)C;
    struct FakeFile* f = Find(Folder, Name);
    if (!f || T != GP_FILE_TYPE_NORMAL)
        return GP_ERROR_FILE_NOT_FOUND;
    if (S.Progress && X->Start && X->Update) {
        const unsigned id = X->Start(X, 10.0f, "Downloading", X->ProgressData);
        for (int i = 1; i <= 10; ++i) {
            X->Update(X, id, (float)i, X->ProgressData);
            if (X->Cancel && X->Cancel(X, X->CancelData) == GP_CONTEXT_FEEDBACK_CANCEL)
                return GP_ERROR_CANCEL;
        }
    }
    return Fill(F, f->Data);
}
EXPORT int gp_camera_file_delete(Camera* C, const char* Folder, const char* Name, GPContext* X)
{
    (void)C;
    (void)X;
    struct FakeFile* f = Find(Folder, Name);
    if (!f)
        return GP_ERROR_FILE_NOT_FOUND;
    *f = S.Files[--S.Count];
    return GP_OK;
}
EXPORT int gp_camera_capture(Camera* C, CameraCaptureType T, CameraFilePath* P, GPContext* X)
{
    (void)C;
    if (!S.Capture || T != GP_CAPTURE_IMAGE) {
        if (X->Error)
            X->Error(X, "The fake camera cannot capture.", X->ErrorData);
        return GP_ERROR_NOT_SUPPORTED;
    }
    struct FakeFile* x = Add();
    snprintf(x->Folder, sizeof x->Folder, "%s", S.ShotFolder);
    snprintf(x->Name, sizeof x->Name, "%s", S.ShotName);
    snprintf(x->Mime, sizeof x->Mime, "image/jpeg");
    snprintf(x->Data, sizeof x->Data, "%s", S.ShotData);
    ++S.Shots;
    memset(P, 0, sizeof *P);
    snprintf(P->folder, sizeof P->folder, "%s", S.ShotFolder);
    snprintf(P->name, sizeof P->name, "%s", S.ShotName);
    return GP_OK;
}

/* ---- texts ---- */
EXPORT const char* gp_result_as_string(int R) { return R == GP_ERROR_CANCEL ? "Cancelled" : "Fake failure"; }
EXPORT const char** gp_library_version(GPVersionVerbosity V)
{
    static const char* v[] = {"0.0-fake", NULL};
    (void)V;
    return v;
}
