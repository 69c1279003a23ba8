// The state probe: what the stateful plug-ins do with the host, in small.
// - #file (patch:Set) is loaded on the worker (its size and its note read from
//   the host's file metadata), echoed at once, and reported with #fileSize and
//   #note when the load completes; a loaded file that holds just a number
//   from 0 to 4 ("0.5") sets the output gain, so that a host's restore of the
//   file is audible (any other file leaves the gain as it was, 1 at first);
// - #label is kept; #note is written to the file's metadata on the worker;
// - patch:Get answers one property, or all of them;
// - state saves #file (abstract through state:mapPath) and #label; a saved path
//   inside the bundle comes back through the host's file browser;
// - the file browser is told of the probe's resource folder at construction
//   and at every restore; the "clock" output shows the host's test clock.
#include "dsp/TimeMs.h"
#include "framework/HostExtensions.h"
#include "framework/PluginRegistration.h"
#include "framework/Ports.h"
#include "framework/StateReader.h"
#include "framework/Uris.h"
#include "framework/WorkerAction.h"
#include "framework/util/HostFeatures.h"
#include "ports/ProbeStateBase.h"

#include <lv2/state/state.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vorn::probes::state {
namespace {

using plexa::lv2_plugin::Lv2Plugin;
using plexa::lv2_plugin::StateReader;

constexpr const char* kResourceFolder = "probe/resources";
constexpr const char* kBrowserFolder = "ProbeFiles";
constexpr const char* kNoteKey = "probeNote";

class ProbeState : public state_probe::ProbeStateBase
{
public:
    static constexpr const char* URI = kPlugin.uri;

    ProbeState(double rate, const char* bundle, const LV2_Feature* const* features)
        : ProbeStateBase(rate, bundle, features), loadAction(this), noteAction(this)
    {
        fileUrid = MapURI(kFile);
        fileSizeUrid = MapURI(kFileSize);
        labelUrid = MapURI(kLabel);
        curveUrid = MapURI(kCurve);
        noteUrid = MapURI(kNote);
        atomLong = MapURI(LV2_ATOM__Long);
        browser = static_cast<const ext::FileBrowser*>(FindHostFeature(features, uris::kFileBrowserFeature));
        metadata = static_cast<const ext::FileMetadata*>(FindHostFeature(features, uris::kFileMetadataFeature));
        hostClock = static_cast<const ext::TestClock*>(FindHostFeature(features, uris::kTestClockFeature));
        // The probe bundle links the framework's seam twin, so with the host's
        // test clock offered, the time functions read that clock.
        if (hostClock)
            clockStart = vorn::steadyTimeNs();
        for (std::uint32_t i = 0; i < kCurvePoints; ++i)
            curve[i] = static_cast<float>(i) / kCurvePoints;
        file.reserve(kMaxPath);
        label.reserve(kMaxText);
        note.reserve(kMaxText);
        Publish();
    }

    void Run(uint32_t frames) override
    {
        if (in && out && in != out)
            std::memmove(out, in, frames * sizeof(float));
        if (out && gain != 1.0f)
            for (uint32_t i = 0; i < frames; ++i)
                out[i] *= gain;
        if (loadWanted && !loadInFlight)
        {
            loadAction.path = file;
            loadInFlight = true;
            loadWanted = false;
            if (loadAction.Request() != LV2_WORKER_SUCCESS)
            {
                loadInFlight = false;  // refused: ask again next block
                loadWanted = true;
            }
        }
        if (noteWanted && !noteInFlight)
        {
            noteAction.path = file;
            noteAction.text = note;
            noteInFlight = true;
            noteWanted = false;
            if (noteAction.Request() != LV2_WORKER_SUCCESS)
            {
                noteInFlight = false;
                noteWanted = true;
            }
        }
        if (reportLoad)
        {
            reportLoad = false;
            PutPatchPropertyPath(0, fileUrid, file.c_str());
            PutPatchProperty(0, fileSizeUrid, static_cast<int64_t>(fileSize));
            PutPatchPropertyString(0, noteUrid, note.c_str());
        }
        loads.SetValue(static_cast<float>(loadCount), frames);
        // The probe bundle links the framework's seam twin, so with the host's
        // test clock offered, the time functions read that clock.
        const int64_t elapsed = hostClock ? vorn::steadyTimeNs() - clockStart : 0;
        clock.SetValue(static_cast<float>(elapsed * 1e-9), frames);
    }

    bool OnPatchPathSet(LV2_URID property, const char* value) override
    {
        if (property != fileUrid || std::strlen(value) >= kMaxPath)
            return false;
        if (file == value)
            return false;
        file.assign(value);
        loadWanted = true;
        return true;  // the framework echoes the path in this block
    }

    void OnPatchSet(LV2_URID property, const LV2_Atom* value) override
    {
        if ((property == labelUrid || property == noteUrid) && value->type == urids.atom_String)
        {
            // The body need not end in a NUL: read at most its size.
            const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
            const size_t length = strnlen(text, value->size);
            if (length >= kMaxText)
                return;
            if (property == labelUrid)
            {
                label.assign(text, length);
                PutPatchPropertyString(0, labelUrid, label.c_str());
            }
            else
            {
                note.assign(text, length);
                noteWanted = true;
                PutPatchPropertyString(0, noteUrid, note.c_str());
            }
            return;
        }
        Lv2Plugin::OnPatchSet(property, value);
    }

    void OnPatchGet(LV2_URID property) override
    {
        if (property == fileUrid)
            PutPatchPropertyPath(0, fileUrid, file.c_str());
        else if (property == fileSizeUrid)
            PutPatchProperty(0, fileSizeUrid, static_cast<int64_t>(fileSize));
        else if (property == labelUrid)
            PutPatchPropertyString(0, labelUrid, label.c_str());
        else if (property == curveUrid)
            PutPatchProperty(0, curveUrid, size_t{kCurvePoints}, curve);
        else if (property == noteUrid)
            PutPatchPropertyString(0, noteUrid, note.c_str());
    }

    void OnPatchGetAll() override
    {
        for (LV2_URID p : {fileUrid, fileSizeUrid, labelUrid, curveUrid, noteUrid})
            OnPatchGet(p);
    }

    LV2_State_Status OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                                    const LV2_Feature* const* features) override
    {
        const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        if (!file.empty())
        {
            const std::string abstract = UnmapFilename(features, file);
            store(handle, fileUrid, abstract.c_str(), abstract.size() + 1, urids.atom_Path, flags);
        }
        store(handle, labelUrid, label.c_str(), label.size() + 1, urids.atom_String, flags);
        return LV2_STATE_SUCCESS;
    }

    LV2_State_Status OnRestoreLv2State(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle, uint32_t,
                                       const LV2_Feature* const* features) override
    {
        Publish();
        // Each property checked whole, with its patch:Set's bounds, before it is
        // applied; a refused one is logged and the others still restore.
        StateReader state(*this, retrieve, handle);
        if (const auto text = state.Text(kFile, kMaxPath, true))
        {
            const std::string path = MapFilename(features, std::string(*text), kResourceFolder, kBrowserFolder);
            if (path.size() >= kMaxPath)
                LogError("State property <%s> not restored: the mapped path is too long.\n", kFile);
            else if (state.AcceptsFile(kFile, path) && path != file)
            {
                file = path;
                loadWanted = true;
            }
        }
        if (const auto text = state.Text(kLabel, kMaxText))
            label.assign(*text);
        return LV2_STATE_SUCCESS;
    }

private:
    // Loads a file on the worker: its size, and its note from the host's file metadata.
    struct LoadAction : public Lv2Plugin::WorkerActionWithCleanup
    {
        explicit LoadAction(ProbeState* p) : WorkerActionWithCleanup(p), owner(p) { path.reserve(kMaxPath); }
        void OnWork() override
        {
            struct stat st
            {};
            const bool found = ::stat(path.c_str(), &st) == 0;
            size = found ? static_cast<int64_t>(st.st_size) : -1;
            // Only a short regular file is read (opening a FIFO would block).
            fileGain = found && S_ISREG(st.st_mode) && st.st_size < 32 ? GainWrittenIn(path.c_str()) : -1;
            text.clear();
            if (const ext::FileMetadata* m = owner->metadata)
            {
                char buffer[kMaxText];
                const uint32_t need = m->getValue(m->handle, path.c_str(), kNoteKey, buffer, sizeof buffer);
                if (need > 0 && need <= sizeof buffer)
                    text.assign(buffer);
            }
        }
        void OnResponse() override
        {
            owner->fileSize = size;
            if (fileGain >= 0)
                owner->gain = fileGain;
            owner->note.assign(text.c_str(), std::min<size_t>(text.size(), kMaxText - 1));
            ++owner->loadCount;
            owner->reportLoad = true;
        }
        void OnCleanupComplete() override { owner->loadInFlight = false; }
        ProbeState* owner;
        std::string path;
        std::string text;
        int64_t size = 0;
        float fileGain = -1;
    };

    // The gain a short file holds as its only text, or -1.
    static float GainWrittenIn(const char* path)
    {
        char buffer[32] = {};
        FILE* f = std::fopen(path, "rb");
        if (!f)
            return -1;
        const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        buffer[n] = 0;
        char* end = nullptr;
        const float g = std::strtof(buffer, &end);
        if (end == buffer)
            return -1;
        while (*end == ' ' || *end == '\n' || *end == '\r' || *end == '\t')
            ++end;
        return *end == 0 && std::isfinite(g) && g >= 0 && g <= 4 ? g : -1;
    }

    // Writes the note of the current file to the host's file metadata, on the worker.
    struct NoteAction : public Lv2Plugin::WorkerAction
    {
        explicit NoteAction(ProbeState* p) : WorkerAction(p), owner(p)
        {
            path.reserve(kMaxPath);
            text.reserve(kMaxText);
        }
        void OnWork() override
        {
            const ext::FileMetadata* m = owner->metadata;
            if (!m || path.empty())
                return;
            if (text.empty())
                m->deleteValue(m->handle, path.c_str(), kNoteKey);
            else if (int r = m->setValue(m->handle, path.c_str(), kNoteKey, text.c_str()); r != 0)
                owner->LogError("State probe: failed to set the note: %d\n", r);
        }
        void OnResponse() override { owner->noteInFlight = false; }
        ProbeState* owner;
        std::string path;
        std::string text;
    };

    void Publish()
    {
        if (browser && browser->publishResourceFiles(browser->handle, 1, kResourceFolder, kBrowserFolder) == 2)
            LogWarning("State probe: the host could not publish %s\n", kResourceFolder);
    }

    LV2_URID fileUrid, fileSizeUrid, labelUrid, curveUrid, noteUrid, atomLong;
    const ext::FileBrowser* browser = nullptr;
    const ext::FileMetadata* metadata = nullptr;
    const ext::TestClock* hostClock = nullptr;
    int64_t clockStart = 0;

    std::string file, label, note;
    int64_t fileSize = 0;
    float gain = 1.0f;
    float curve[kCurvePoints];
    uint64_t loadCount = 0;
    bool loadWanted = false, loadInFlight = false, reportLoad = false;
    bool noteWanted = false, noteInFlight = false;
    LoadAction loadAction;
    NoteAction noteAction;
};

}  // namespace
}  // namespace vorn::probes::state

VORN_REGISTER_PLUGIN(vorn::probes::state::ProbeState);
