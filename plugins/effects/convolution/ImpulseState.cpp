// The convolution plug-ins' impulse files as patch properties and saved
// state, the reverbs' default impulse and the bundle's impulse folders in the
// host's file browser.
#include <lv2/atom/util.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "framework/HostExtensions.h"
#include "framework/StateReader.h"
#include "framework/Uris.h"
#include "framework/util/HostFeatures.h"
#include "plugins/effects/convolution/ConvolutionPluginBase.h"

namespace vorn {

namespace {

// Gives the text form of a key, which restoring needs for the state reader and its messages. The
// reverbs have one key whatever the slot; for the cabinet, slot indexes a three-entry table
// unchecked, so it must be 0 to 2.
const char* KeyUri(ConvolutionPluginType type, int slot)
{
    if (type != kCabIr)
        return uris::kImpulseFile;
    static constexpr const char* kCabUris[] = {uris::kCabIrImpulseFile, uris::kCabIrImpulseFile2,
                                               uris::kCabIrImpulseFile3};
    return kCabUris[slot];
}

}  // namespace

// Answers -1 for a key this plug-in type does not own. The patch handlers must test for that
// before they use the slot as an index.
int VornConvolutionReverbBase::SlotOfKey(LV2_URID key) const
{
    if (IsReverb())
        return key == reverbKey_ ? 0 : -1;
    for (int slot = 0; slot < 3; ++slot)
    {
        if (key == cabKeys_[static_cast<std::size_t>(slot)])
            return slot;
    }
    return -1;
}

// The inverse of SlotOfKey for valid slots. The slot is not checked, so callers stay within 0 for
// a reverb and 0 to 2 for the cabinet.
LV2_URID VornConvolutionReverbBase::KeyOfSlot(int slot) const
{
    return IsReverb() ? reverbKey_ : cabKeys_[static_cast<std::size_t>(slot)];
}

// Index 0 of notifyKey_ belongs to the reverb key and indices 1 to 3 to cabinet slots 0 to 2, so
// cabinet slot 2 is flagged at index 3. The patch handlers and NotifyProperties rely on the same
// layout.
void VornConvolutionReverbBase::FlagOwnKeys()
{
    if (IsReverb())
        notifyKey_[0] = true;
    else
        notifyKey_[1] = notifyKey_[2] = notifyKey_[3] = true;
}

// The common way in for names from patch messages, restored state and the default file. False
// means the name was not taken, and OnPatchSet then reports no change.
bool VornConvolutionReverbBase::SetFileName(int slot, const char* name, std::size_t length)
{
    if (length > kMaxFileName)
    {
        LogError("%s\n", "File name too long.");
        // A load under way settles the state itself; a second request must
        // not start before it has.
        if (!worker_.InFlight())
            worker_.SetState(LoadWorker::Error);
        return false;
    }
    return worker_.SetFileName(slot, name, length);
}

void VornConvolutionReverbBase::OnPatchSet(LV2_URID property, const LV2_Atom* value)
{
    const int slot = SlotOfKey(property);
    if (slot < 0 || (value->type != urids.atom_Path && value->type != urids.atom_String))
        return;
    // The body up to its first NUL: trailing NULs (and anything after one) do not count.
    const char* body = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // The search is bounded by the atom's size, so a body without a NUL is not read past its end.
    // A 6-byte body holding "a.wav" and its NUL gives length 5.
    const std::size_t length = strnlen(body, value->size);
    if (!SetFileName(slot, body, length))
        return;
    // Raised here and not in SetFileName, because restoring and the default file go through that
    // too and are not edits the host has to save.
    stateChanged_ = true;
    notifyKey_[IsReverb() ? 0 : static_cast<std::size_t>(slot) + 1] = true;
}

// Only raises the flag; the answer goes out when NotifyProperties next runs. Repeated requests
// before then merge into one reply.
void VornConvolutionReverbBase::OnPatchGet(LV2_URID property)
{
    const int slot = SlotOfKey(property);
    if (slot >= 0)
        notifyKey_[IsReverb() ? 0 : static_cast<std::size_t>(slot) + 1] = true;
}

void VornConvolutionReverbBase::NotifyProperties()
{
    // The flag falls only once the notice has been written, so a notice that did not fit is tried
    // again on the next call.
    if (stateChanged_ && PutStateChanged(0))
        stateChanged_ = false;
    for (std::size_t k = 0; k < notifyKey_.size(); ++k)
    {
        if (!notifyKey_[k])
            continue;
        // Undoes the index layout of the flags: k = 0 is the reverb's key with slot 0, while k = 3
        // is cabKeys_[2] with slot 2.
        const LV2_URID key = k == 0 ? reverbKey_ : cabKeys_[k - 1];
        const int slot = k == 0 ? 0 : static_cast<int>(k) - 1;
        // Written whole or not at all: a full buffer leaves it for the next block.
        if (PutPatchPropertyPath(0, key, worker_.FileName(slot)))
            notifyKey_[k] = false;
    }
}

std::string VornConvolutionReverbBase::MapImpulsePath(const LV2_Feature* const* features, const std::string& path)
{
    return IsReverb() ? MapFilename(features, path, kReverbFolder, kReverbBrowserFolder)
                      : MapFilename(features, path, kCabFolder, kCabBrowserFolder);
}

void VornConvolutionReverbBase::SetDefaultFile(const LV2_Feature* const* features)
{
    const std::filesystem::path file =
        std::filesystem::path(bundlePath) / "impulseFiles" / "reverb" / kDefaultReverbFile;
    const std::string mapped = MapImpulsePath(features, file.string());
    SetFileName(0, mapped.c_str(), mapped.size());
}

void VornConvolutionReverbBase::PublishResourceFiles(const LV2_Feature* const* features)
{
    const auto* browser = static_cast<const ext::FileBrowser*>(FindHostFeature(features, uris::kFileBrowserFeature));
    // The file browser is an optional host feature, and a host may offer it without this function,
    // so both pointers are tested before the call.
    if (!browser || !browser->publishResourceFiles)
        return;
    const int status = IsReverb()
                           ? browser->publishResourceFiles(browser->handle, 2, kReverbFolder, kReverbBrowserFolder)
                           : browser->publishResourceFiles(browser->handle, 1, kCabFolder, kCabBrowserFolder);
    if (status == 2)
        LogWarning("%s: %s\n", logName_, "Failed to publish resource audio files.");
}

void VornConvolutionReverbBase::SaveFilename(LV2_State_Store_Function store, LV2_State_Handle handle,
                                             const LV2_Feature* const* features, LV2_URID key, const char* path)
{
    const std::string saved = UnmapFilename(features, path);
    // An empty name is stored as a string of one byte, its NUL, and not as a path. The key is thus
    // present in the state, which keeps a cleared file distinct from one that was never saved.
    const LV2_URID type = saved.empty() ? urids.atom_String : urids.atom_Path;
    const LV2_State_Status status =
        store(handle, key, saved.c_str(), saved.size() + 1, type, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (status != LV2_STATE_SUCCESS)
        LogError("State property save failed. (%d)\n", static_cast<int>(status));
}

LV2_State_Status VornConvolutionReverbBase::OnSaveLv2State(LV2_State_Store_Function store, LV2_State_Handle handle,
                                                           uint32_t, const LV2_Feature* const* features)
{
    // The host calls this through a C interface, which an exception must not cross, so failures
    // become a status code.
    try
    {
        const int slots = IsReverb() ? 1 : 3;
        for (int slot = 0; slot < slots; ++slot)
            SaveFilename(store, handle, features, KeyOfSlot(slot), worker_.SavedFileName(slot).c_str());
    }
    catch (const std::exception& e)
    {
        LogError("State not saved: %s\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

LV2_State_Status VornConvolutionReverbBase::OnRestoreLv2State(LV2_State_Retrieve_Function retrieve,
                                                              LV2_State_Handle handle, uint32_t,
                                                              const LV2_Feature* const* features)
{
    try
    {
        // Flagged before anything can fail, so the host is told the file names in force even for
        // keys that are refused below.
        FlagOwnKeys();
        // Has its own handler so that a failure to publish the folders costs a warning and not the
        // restore.
        try
        {
            PublishResourceFiles(features);
        }
        catch (const std::exception& e)
        {
            LogWarning("%s\n", e.what());
        }

        plexa::lv2_plugin::StateReader state(*this, retrieve, handle);
        LV2_State_Status status = LV2_STATE_SUCCESS;
        const int slots = IsReverb() ? 1 : 3;
        for (int slot = 0; slot < slots; ++slot)
        {
            const char* keyUri = KeyUri(type_, slot);
            std::size_t size = 0;
            uint32_t type = 0, flags = 0;
            // This first call finds out whether the key exists and what type it has; the text
            // itself is read through the state reader below.
            if (!retrieve(handle, KeyOfSlot(slot), &size, &type, &flags))
            {
                // Nothing saved: the reverbs start from their default impulse,
                // the cabinet's slot is empty.
                if (IsReverb())
                    SetDefaultFile(features);
                else
                    SetFileName(slot, "", 0);
                continue;
            }
            const bool typeOk = type == urids.atom_Path || type == urids.atom_String;
            // Read before the type is tested, since this call is what logs the refusal of a wrong
            // type.
            const auto text = state.Text(keyUri, kNameBuffer, true);  // logs a refusal, naming the key
            if (!typeOk)
            {
                // Refused (the reader has named the key); the other keys
                // still restore, each whole or not at all.
                status = LV2_STATE_ERR_BAD_TYPE;
                continue;
            }
            if (!text)
                continue;  // refused whole: the file stays as it was
            const std::string path = MapImpulsePath(features, std::string(*text));
            // Tested here although SetFileName has the same limit: this message names the key, and
            // the load state is not turned to Error.
            if (path.size() > kMaxFileName)
            {
                LogError("State property <%s> not restored: the path is too long.\n", keyUri);
                continue;
            }
            // An empty path names no file to check. It goes straight on to SetFileName and clears
            // the slot.
            if (!path.empty() && !state.AcceptsFile(keyUri, path))
                continue;
            SetFileName(slot, path.c_str(), path.size());
        }
        // A wrong type in one slot stays the result even if later slots restore. Overlong paths
        // and refused files are left out of the status.
        return status;
    }
    catch (const std::exception& e)
    {
        LogError("State not restored: %s\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
    return LV2_STATE_SUCCESS;
}

}  // namespace vorn
