/*
 * Hosts one plug-in and drives it block by block. The constructor reads the ports from the Turtle,
 * gives them buffers, builds the feature list, instantiates the plug-in and attaches its worker
 * interface. Run then writes the queued patch messages, runs the plug-in, delivers worker replies,
 * checks the outputs and collects notifications. The plug-in is connected to addresses inside the
 * member vectors, so these must not be resized once ports are connected. State travels either
 * through lilv or, in the raw variants, straight through the plug-in's state interface.
 */
#include "testhost/PluginInstance.h"

#include <sys/resource.h>
#include <time.h>

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "framework/Uris.h"
#include "testhost/FiniteCheck.h"
#include "testhost/RtCheck.h"

namespace vorn::host {

namespace {

struct NodeDeleter
{
    void operator()(LilvNode* n) const { lilv_node_free(n); }
};
using NodePtr = std::unique_ptr<LilvNode, NodeDeleter>;

// A page that cannot be read: what an uninitialised feature entry points at, so a
// plug-in that reads it crashes here as it would in lv2file, every time.
const char* UnreadableAddress()
{
    // Mapped on the first call and kept for the life of the process, so both calls made for one
    // feature entry give the same address. If the mapping fails, a fixed address is used in its
    // place.
    static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<const char*>(page == MAP_FAILED ? reinterpret_cast<void*>(0x5f00455441564952) : page) + 0x52;
}

// NaN marks a value the Turtle does not give or gives as something other than a number; the
// constructor tests for it with isnan. Integers are accepted because Turtle often writes a bound
// as 1 and not 1.0.
float NodeFloat(LilvNode* n)
{
    return n && (lilv_node_is_float(n) || lilv_node_is_int(n)) ? lilv_node_as_float(n) : NAN;
}

}  // namespace

PluginInstance::PluginInstance(Host& host, const std::string& uri, InstanceOptions options)
    : host_(host), uri_(uri), options_(options), plugin_(host.Find(uri))
{
    if (!plugin_)
        throw std::runtime_error("plug-in <" + uri + "> is not in the loaded bundles");
    UridMap& u = host_.Urids();
    atomFloat_ = u.Map(LV2_ATOM__Float);
    // The forge maps the atom types once here and is then pointed at a new buffer for each atom
    // input in WriteControlSequence.
    lv2_atom_forge_init(&forge_, u.MapFeature());

    // Ports, from the Turtle.
    LilvWorld* w = host_.World();
    NodePtr audioClass(lilv_new_uri(w, LV2_CORE__AudioPort)), controlClass(lilv_new_uri(w, LV2_CORE__ControlPort)),
        atomClass(lilv_new_uri(w, LV2_ATOM__AtomPort)), cvClass(lilv_new_uri(w, LV2_CORE__CVPort)),
        inputClass(lilv_new_uri(w, LV2_CORE__InputPort)), optional(lilv_new_uri(w, LV2_CORE__connectionOptional)),
        minimumSize(lilv_new_uri(w, LV2_RESIZE_PORT__minimumSize));
    const std::uint32_t count = lilv_plugin_get_num_ports(plugin_);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin_, i);
        PortInfo info{};
        info.index = i;
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, port));
        NodePtr name(lilv_port_get_name(plugin_, port));
        info.name = name ? lilv_node_as_string(name.get()) : "";
        // The first matching class wins, so the order of these tests decides for a port that
        // declares more than one.
        info.type = lilv_port_is_a(plugin_, port, audioClass.get())     ? PortType::Audio
                    : lilv_port_is_a(plugin_, port, controlClass.get()) ? PortType::Control
                    : lilv_port_is_a(plugin_, port, atomClass.get())    ? PortType::Atom
                    : lilv_port_is_a(plugin_, port, cvClass.get())      ? PortType::CV
                                                                        : PortType::Other;
        info.input = lilv_port_is_a(plugin_, port, inputClass.get());
        info.optional = lilv_port_has_property(plugin_, port, optional.get());
        // lilv allocates a node for each value it finds and leaves the others null. They are
        // converted before being freed, and lilv_node_free accepts null.
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(plugin_, port, &def, &min, &max);
        info.defaultValue = NodeFloat(def);
        info.minimum = NodeFloat(min);
        info.maximum = NodeFloat(max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        LilvNodes* sizes = lilv_port_get_value(plugin_, port, minimumSize.get());
        if (sizes && lilv_nodes_size(sizes) > 0)
            info.minimumSize = lilv_node_as_int(lilv_nodes_get_first(sizes));
        lilv_nodes_free(sizes);
        ports_.push_back(info);
    }

    // Buffers.
    audioBuffers_.resize(count);
    // Every table here has one slot per port, so a port index addresses all of them directly;
    // slots that do not suit the port's type stay empty, null or zero.
    audioPointers_.assign(count, nullptr);
    controls_.assign(count, 0.0f);
    atomBuffers_.resize(count);
    atomCapacity_.assign(count, 0);
    connected_.assign(count, true);
    for (const PortInfo& p : ports_)
    {
        switch (p.type)
        {
        case PortType::Audio:
        case PortType::CV:
            // maxBlock frames is the longest block this buffer can carry.
            audioBuffers_[p.index].assign(options_.maxBlock, 0.0f);
            audioPointers_[p.index] = audioBuffers_[p.index].data();
            // CV ports get a buffer but stay out of both lists, so AudioIn, AudioOut and the
            // in-place pairing count audio ports only.
            if (p.type == PortType::Audio)
                (p.input ? audioIn_ : audioOut_).push_back(p.index);
            break;
        case PortType::Control: {
            // Starts an input at its default, or at 0 without one, pulled into the declared range.
            // With no default, a minimum of 20 and a maximum of 20000, the port starts at 20.
            // Outputs start at 0.
            float v = std::isnan(p.defaultValue) ? 0.0f : p.defaultValue;
            if (!std::isnan(p.minimum))
                v = std::max(v, p.minimum);
            if (!std::isnan(p.maximum))
                v = std::min(v, p.maximum);
            controls_[p.index] = p.input ? v : 0.0f;
            break;
        }
        case PortType::Atom: {
            // A non-zero notifyCapacity is taken as it is for outputs, even below the port's
            // minimumSize, so a test can force a buffer that is too small. Otherwise a minimumSize
            // of 8192 with a sequenceSize of 4096 gives 8192. Inputs never go below their
            // minimumSize.
            std::uint32_t cap = p.input ? options_.controlCapacity
                                        : (options_.notifyCapacity ? options_.notifyCapacity
                                                                   : std::max(p.minimumSize, options_.sequenceSize));
            cap = std::max(cap, p.input ? p.minimumSize : 0u);
            atomCapacity_[p.index] = cap;
            // The capacity counts the body only, so the 8-byte atom header is added before
            // rounding up to whole units of 8 bytes. A capacity of 100 gives (100 + 8 + 7) / 8 =
            // 14 units, or 112 bytes for the 108 needed.
            atomBuffers_[p.index].assign((cap + sizeof(LV2_Atom) + 7) / 8, 0);
            break;
        }
        case PortType::Other: break;
        }
    }
    if (options_.inPlace)
    {
        // The k-th output shares the k-th input's buffer. With two inputs and three outputs, the
        // third output keeps its own. The unused output buffers stay allocated, and
        // FillOutputsWithNaN compares against them to notice the sharing.
        for (std::size_t k = 0; k < audioOut_.size() && k < audioIn_.size(); ++k)
            audioPointers_[audioOut_[k]] = audioPointers_[audioIn_[k]];
    }

    // The worker has to exist before BuildFeatures, which asks it for the schedule feature. The
    // refusals are set before instantiation, so they are in place before the plug-in can schedule
    // anything.
    worker_ = std::make_unique<Worker>(options_.worker);
    worker_->RefuseNext(options_.refuseRequests);
    worker_->RefuseRepliesNext(options_.refuseReplies);
    BuildFeatures();
    instance_ = lilv_plugin_instantiate(plugin_, options_.sampleRate, features_.data());
    if (!instance_)
        throw std::runtime_error("plug-in <" + uri + "> did not instantiate");
    // Only now are there a handle and an interface to pass on. The interface is null for a plug-in
    // that offers none.
    worker_->Attach(
        lilv_instance_get_handle(instance_),
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface)));
}

// The order matters: deactivate first, then stop the worker, and free the instance last, because
// the worker was given the plug-in's handle and must not use it after the free.
PluginInstance::~PluginInstance()
{
    if (instance_ && active_)
        lilv_instance_deactivate(instance_);
    if (worker_)
        worker_->Stop();
    if (instance_)
        lilv_instance_free(instance_);
}

// Fills featureStore_ with the entries the options ask for and then lists their addresses in
// features_. The entries and the option values live in members because lilv_state_restore and the
// save calls pass the same list again long after instantiation.
void PluginInstance::BuildFeatures()
{
    UridMap& u = host_.Urids();
    featureStore_.clear();
    featureStore_.reserve(16);
    featureStore_.push_back({LV2_URID__map, u.MapFeature()});
    // With unmapNullData the feature is listed but its data is null, which differs from leaving
    // the entry out.
    if (options_.giveUnmap)
        featureStore_.push_back({LV2_URID__unmap, options_.unmapNullData ? nullptr : u.UnmapFeature()});
    if (options_.giveLog)
        featureStore_.push_back({LV2_LOG__log, host_.Log().Feature()});
    if (options_.giveOptions)
    {
        const LV2_URID intType = u.Map(LV2_ATOM__Int);
        optionValues_[0] = static_cast<std::int32_t>(options_.minBlock);
        optionValues_[1] = static_cast<std::int32_t>(options_.maxBlock);
        optionValues_[2] = options_.nominalBlock;
        optionValues_[3] = static_cast<std::int32_t>(options_.sequenceSize);
        // Each option refers to its value by address, which is why the values sit in optionValues_
        // and not in locals.
        auto option = [&](const char* key, std::int32_t* value) {
            optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, u.Map(key), sizeof(std::int32_t), intType, value});
        };
        if (options_.giveMinMax)
        {
            option(LV2_BUF_SIZE__minBlockLength, &optionValues_[0]);
            option(LV2_BUF_SIZE__maxBlockLength, &optionValues_[1]);
        }
        // A negative nominalBlock means that the option is not given; 0 is still passed on.
        if (options_.nominalBlock >= 0)
            option(LV2_BUF_SIZE__nominalBlockLength, &optionValues_[2]);
        if (options_.giveSequenceSize)
            option(LV2_BUF_SIZE__sequenceSize, &optionValues_[3]);
        // An entry with key 0 and a null value ends an LV2 options array.
        optionList_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        featureStore_.push_back({LV2_OPTIONS__options, optionList_.data()});
    }
    if (options_.boundedBlockLength)
        featureStore_.push_back({LV2_BUF_SIZE__boundedBlockLength, nullptr});
    // The unreadable entry is considered only when the worker offers no schedule feature, and is
    // added only for a plug-in whose description mentions that feature.
    if (LV2_Worker_Schedule* schedule = worker_->Feature())
        featureStore_.push_back({LV2_WORKER__schedule, schedule});
    else if (options_.garbageWorkerEntry && ListsWorker())
        featureStore_.push_back({UnreadableAddress(), const_cast<char*>(UnreadableAddress())});
    if (options_.fileBrowser)
        featureStore_.push_back({uris::kFileBrowserFeature, host_.FileBrowser().Feature()});
    if (options_.fileMetadata)
        featureStore_.push_back({uris::kFileMetadataFeature, host_.FileMetadata().Feature()});
    if (options_.testClock)
        featureStore_.push_back({uris::kTestClockFeature, host_.Clock().Feature()});
    // This is a real entry whose URI is null, unlike the null pointer that ends features_. A
    // plug-in walking the list meets it before the end.
    if (options_.nullUriEntry)
        featureStore_.push_back({nullptr, nullptr});
    features_.clear();
    // Addresses are taken only after the last push into featureStore_, since growth of the vector
    // would move the entries.
    for (const LV2_Feature& f : featureStore_)
        features_.push_back(&f);
    // LV2 finds the end of the list by this null pointer. SaveRaw and RestoreRaw rely on it being
    // the last element when they extend a copy.
    features_.push_back(nullptr);
}

// lilv_plugin_has_feature answers true for a required as well as an optional feature.
bool PluginInstance::ListsWorker() const
{
    NodePtr schedule(lilv_new_uri(host_.World(), LV2_WORKER__schedule));
    return lilv_plugin_has_feature(plugin_, schedule.get());
}

LV2_Handle PluginInstance::Handle() const
{
    return lilv_instance_get_handle(instance_);
}

std::optional<std::uint32_t> PluginInstance::PortIndex(const std::string& symbol) const
{
    for (const PortInfo& p : ports_)
        if (p.symbol == symbol)
            return p.index;
    return std::nullopt;
}

// The flag makes later calls of ConnectAll pass null for an audio or CV port. If the ports are
// connected already, the plug-in is told at once as well. An index past the last port is ignored.
void PluginInstance::DisconnectAudio(std::uint32_t portIndex)
{
    if (portIndex >= ports_.size())
        return;
    connected_[portIndex] = false;
    if (portsConnected_)
        lilv_instance_connect_port(instance_, portIndex, nullptr);
}

bool PluginInstance::AudioConnected(std::uint32_t portIndex) const
{
    return portIndex < connected_.size() && connected_[portIndex];
}

// k counts audio inputs, not ports: with a control at port 0 and audio inputs at ports 1 and 2,
// AudioIn(1) is port 2. A k out of range throws from at(), and a disconnected port gives null.
float* PluginInstance::AudioIn(std::uint32_t k)
{
    const std::uint32_t i = audioIn_.at(k);
    return connected_[i] ? audioPointers_[i] : nullptr;
}

// When processing in place, this is the paired input's buffer, so a run overwrites what the caller
// wrote there.
const float* PluginInstance::AudioOut(std::uint32_t k) const
{
    const std::uint32_t i = audioOut_.at(k);
    return connected_[i] ? audioPointers_[i] : nullptr;
}

// Goes past the port tables: the output checks and Control still read this object's own buffers,
// and the next ConnectAll, such as the one in Activate, replaces the pointer.
void PluginInstance::ConnectPortRaw(std::uint32_t index, void* data)
{
    lilv_instance_connect_port(instance_, index, data);
}

// The port is connected to this slot of controls_, so the plug-in sees the value from its next run
// without reconnecting. The value is not clamped to the port's range.
void PluginInstance::SetControl(const std::string& symbol, float value)
{
    auto i = PortIndex(symbol);
    if (!i || ports_[*i].type != PortType::Control)
        throw std::runtime_error("no control port '" + symbol + "' on <" + uri_ + ">");
    controls_[*i] = value;
}

// With nanFill on, an output that the plug-in left unwritten in the last block reads as NaN.
float PluginInstance::Control(const std::string& symbol) const
{
    auto i = PortIndex(symbol);
    if (!i || ports_[*i].type != PortType::Control)
        throw std::runtime_error("no control port '" + symbol + "' on <" + uri_ + ">");
    return controls_[*i];
}

// Hands the plug-in the address of each port's buffer. Disconnected audio and CV ports and ports
// of unknown type get null, while atomPortsUnconnected skips the call for atom ports altogether,
// so the plug-in hears nothing about them.
void PluginInstance::ConnectAll()
{
    for (const PortInfo& p : ports_)
    {
        const std::uint32_t i = p.index;
        switch (p.type)
        {
        case PortType::Audio:
        case PortType::CV: lilv_instance_connect_port(instance_, i, connected_[i] ? audioPointers_[i] : nullptr); break;
        case PortType::Control: lilv_instance_connect_port(instance_, i, &controls_[i]); break;
        case PortType::Atom:
            if (!options_.atomPortsUnconnected)
                lilv_instance_connect_port(instance_, i, atomBuffers_[i].data());
            break;
        case PortType::Other: lilv_instance_connect_port(instance_, i, nullptr); break;
        }
    }
    portsConnected_ = true;
}

// Does nothing when already active. Ports are connected before activation unless
// connectAfterActivate asks for the other order. A second activation after Deactivate connects
// them all again.
void PluginInstance::Activate()
{
    if (active_)
        return;
    if (!options_.connectAfterActivate)
        ConnectAll();
    lilv_instance_activate(instance_);
    active_ = true;
    if (options_.connectAfterActivate)
        ConnectAll();
}

// Connections and queued messages are kept, and the next Run activates the plug-in again.
void PluginInstance::Deactivate()
{
    if (!active_)
        return;
    lilv_instance_deactivate(instance_);
    active_ = false;
}

// Only queues the message; the next Run delivers it. The frame is an offset into that block and is
// not checked against its length.
void PluginInstance::PatchSet(const std::string& property, const PatchValue& value, std::int64_t frame)
{
    pending_.push_back(Pending{frame, false, property, value});
}

void PluginInstance::PatchGet(const std::string& property, std::int64_t frame)
{
    // The value is only a filler, since WriteControlSequence writes no value for a get.
    pending_.push_back(Pending{frame, true, property, PatchValue::Bool(false)});
}

// Prepares every atom port for one block. All queued messages go to the first atom input, and
// further inputs get an empty sequence. The queue is emptied at the end even when there is no atom
// input to take it.
void PluginInstance::WriteControlSequence()
{
    UridMap& u = host_.Urids();
    bool messagesWritten = false;
    // Events in a sequence must be in time order. The sort is stable, so messages for the same
    // frame keep the order they were queued in: frames 64, 0, 64 become 0, then the first 64, then
    // the second.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const Pending& a, const Pending& b) { return a.frame < b.frame; });
    for (const PortInfo& p : ports_)
    {
        if (p.type != PortType::Atom)
            continue;
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atomBuffers_[p.index].data());
        if (!p.input)
        {
            // The plug-in writes here; the capacity goes in atom.size.
            seq->atom.type = u.Map(LV2_ATOM__Chunk);
            // Written again before each block, because the plug-in replaces this header with that
            // of its own sequence.
            seq->atom.size = atomCapacity_[p.index];
            continue;
        }
        // The forge's limit covers the header as well as the body. Setting the buffer also drops
        // any frame left open when an earlier block was refused.
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(seq),
                                  atomCapacity_[p.index] + sizeof(LV2_Atom));
        LV2_Atom_Forge_Frame seqFrame;
        lv2_atom_forge_sequence_head(&forge_, &seqFrame, 0);
        if (!messagesWritten)
        {
            // A forge call that does not fit returns 0 and writes nothing, which
            // would leave a header without its body: refuse the whole block instead.
            bool fits = true;
            // Once one reference is 0, fits stays false, whatever the later calls return.
            auto put = [&fits](LV2_Atom_Forge_Ref ref) { fits = fits && ref != 0; };
            for (const Pending& m : pending_)
            {
                put(lv2_atom_forge_frame_time(&forge_, m.frame));
                LV2_Atom_Forge_Frame obj;
                put(lv2_atom_forge_object(&forge_, &obj, 0, u.Map(m.get ? LV2_PATCH__Get : LV2_PATCH__Set)));
                // An empty property leaves the key out, which lets a test send a message that
                // names no property.
                if (!m.property.empty())
                {
                    put(lv2_atom_forge_key(&forge_, u.Map(LV2_PATCH__property)));
                    put(lv2_atom_forge_urid(&forge_, u.Map(m.property.c_str())));
                }
                if (!m.get)
                {
                    put(lv2_atom_forge_key(&forge_, u.Map(LV2_PATCH__value)));
                    const PatchValue& v = m.value;
                    // The length leaves out the terminator; the forge adds one itself for paths,
                    // strings and URIs.
                    const auto len = static_cast<std::uint32_t>(v.text.size());
                    switch (v.type)
                    {
                    case PatchValue::Type::Path: put(lv2_atom_forge_path(&forge_, v.text.c_str(), len)); break;
                    case PatchValue::Type::String: put(lv2_atom_forge_string(&forge_, v.text.c_str(), len)); break;
                    case PatchValue::Type::Uri: put(lv2_atom_forge_uri(&forge_, v.text.c_str(), len)); break;
                    case PatchValue::Type::Urid: put(lv2_atom_forge_urid(&forge_, u.Map(v.text.c_str()))); break;
                    case PatchValue::Type::Float:
                        put(lv2_atom_forge_float(&forge_, static_cast<float>(v.number)));
                        break;
                    case PatchValue::Type::Double: put(lv2_atom_forge_double(&forge_, v.number)); break;
                    case PatchValue::Type::Int:
                        put(lv2_atom_forge_int(&forge_, static_cast<std::int32_t>(v.number)));
                        break;
                    case PatchValue::Type::Long:
                        put(lv2_atom_forge_long(&forge_, static_cast<std::int64_t>(v.number)));
                        break;
                    case PatchValue::Type::Bool: put(lv2_atom_forge_bool(&forge_, v.number != 0)); break;
                    case PatchValue::Type::FloatVector:
                        put(lv2_atom_forge_vector(&forge_, sizeof(float), atomFloat_,
                                                  static_cast<std::uint32_t>(v.floats.size()), v.floats.data()));
                        break;
                    case PatchValue::Type::Raw:
                        // Only the header is written here, with the text's bytes following as they
                        // are and without a terminator. An empty atomType gives type 0, and an
                        // empty text gives an atom with no body.
                        put(lv2_atom_forge_atom(&forge_, len, v.atomType.empty() ? 0 : u.Map(v.atomType.c_str())));
                        if (len > 0)
                            put(lv2_atom_forge_write(&forge_, v.text.data(), len));
                        break;
                    }
                }
                lv2_atom_forge_pop(&forge_, &obj);
            }
            messagesWritten = true;
            if (!fits)
            {
                // Emptied before the throw, or the next Run would fail on the same messages.
                pending_.clear();
                throw std::runtime_error("the patch messages for <" + uri_ + "> do not fit its control buffer of " +
                                         std::to_string(atomCapacity_[p.index]) + " bytes (controlCapacity)");
            }
        }
        lv2_atom_forge_pop(&forge_, &seqFrame);
    }
    pending_.clear();
}

// Processes one block, activating and connecting first if needed. Messages and NaN are put in
// place before the plug-in runs, and the outputs are checked only after the worker's replies,
// which may still change them. A throw from WriteControlSequence leaves the block unrun and
// uncounted.
void PluginInstance::Run(std::uint32_t frames)
{
    if (!active_)
        Activate();
    if (!portsConnected_)
        ConnectAll();
    WriteControlSequence();
    if (options_.nanFill)
        FillOutputsWithNaN(frames);
    // Taken before the audio section, so that NoteBlock can set the totals after the block against
    // those before it.
    const rt::Counts before = rt::Totals();
    {
        rt::AudioSection audio;
        if (options_.countRunWaits)
            CountedRun(frames);
        else
            lilv_instance_run(instance_, frames);
        // LV2 delivers worker responses in the same context as run, so they belong inside the
        // audio section.
        worker_->DeliverResponses();
    }
    rt::NoteBlock(frames, before);
    CheckOutputsFinite(frames);
    for (const PortInfo& p : ports_)
    {
        if (p.type != PortType::Atom || p.input || options_.atomPortsUnconnected)
            continue;
        // Decoded before the next block, since WriteControlSequence overwrites the header of this
        // buffer.
        auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(atomBuffers_[p.index].data());
        for (Notification& n : DecodeSequence(seq, blocks_, host_.Urids()))
            notifications_.push_back(std::move(n));
    }
    if (options_.testClock && options_.advanceClock)
        host_.Clock().AdvanceFrames(frames, options_.sampleRate);
    // Counted last, so notifications and the finite check both carry this block's index, starting
    // from 0.
    ++blocks_;
}

// Runs the block and measures how long it took and how often the thread gave up the processor. A
// voluntary switch means that the thread waited for something, such as a lock or a sleep. Worker
// replies are delivered outside this measurement.
void PluginInstance::CountedRun(std::uint32_t frames)
{
    rusage before{}, after{};
    timespec start{}, end{};
    // RUSAGE_THREAD limits the count to the calling thread, so a busy worker thread does not show
    // here. The clock is read inside the two getrusage calls, which keeps their cost out of the
    // time.
    getrusage(RUSAGE_THREAD, &before);
    clock_gettime(CLOCK_MONOTONIC, &start);
    lilv_instance_run(instance_, frames);
    clock_gettime(CLOCK_MONOTONIC, &end);
    getrusage(RUSAGE_THREAD, &after);
    const auto switches = static_cast<std::uint64_t>(after.ru_nvcsw - before.ru_nvcsw);
    // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000000000 - 800000000 =
    // 200000000.
    const auto ns =
        static_cast<std::uint64_t>((end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec));
    ++runStats_.runs;
    runStats_.voluntarySwitches += switches;
    runStats_.runsWithSwitches += switches != 0 ? 1 : 0;
    runStats_.longestNs = std::max(runStats_.longestNs, ns);
    // A periodNs of 0 means that no limit is set. A run of exactly the period does not count as
    // over.
    runStats_.runsOver += runStats_.periodNs != 0 && ns > runStats_.periodNs ? 1 : 0;
}

void PluginInstance::FillOutputsWithNaN(std::uint32_t frames)
{
    const std::uint32_t n = std::min(frames, options_.maxBlock);
    for (const PortInfo& p : ports_)
    {
        if (p.input)
            continue;
        // Set even for a block of zero frames, where no audio sample is filled.
        if (p.type == PortType::Control)
            controls_[p.index] = NAN;
        if (p.type != PortType::Audio && p.type != PortType::CV)
            continue;
        float* buffer = connected_[p.index] ? audioPointers_[p.index] : nullptr;
        // Filling a shared buffer would wipe the input before the plug-in reads it.
        if (!buffer || buffer != audioBuffers_[p.index].data())
            continue;  // unconnected, or in place on an input
        std::fill(buffer, buffer + n, NAN);
    }
}

// Looks through the outputs in port order and stops at the first bad value, so a block counts once
// however many samples are bad. An in-place output that was not written still holds its input and
// passes if that is finite.
void PluginInstance::CheckOutputsFinite(std::uint32_t frames)
{
    const std::uint32_t n = std::min(frames, options_.maxBlock);
    for (const PortInfo& p : ports_)
    {
        if (p.input)
            continue;
        const float* values = nullptr;
        std::uint32_t count = 0;
        if (p.type == PortType::Control)
        {
            values = &controls_[p.index];
            count = 1;
        }
        else if ((p.type == PortType::Audio || p.type == PortType::CV) && connected_[p.index])
        {
            values = audioPointers_[p.index];
            count = n;
        }
        for (std::uint32_t i = 0; values && i < count; ++i)
        {
            if (!std::isfinite(values[i]))
            {
                ++nonFiniteBlocks_;
                finite::Note("<" + uri_ + "> port " + p.symbol + ", block " + std::to_string(blocks_) + ", frame " +
                             std::to_string(i) + ": " + std::to_string(values[i]));
                return;
            }
        }
    }
}

// Searches from the newest notification back, over every block still kept, and returns a copy.
std::optional<Notification> PluginInstance::LastSet(const std::string& property) const
{
    for (auto it = notifications_.rbegin(); it != notifications_.rend(); ++it)
        if (it->objectType == LV2_PATCH__Set && it->property == property)
            return *it;
    return std::nullopt;
}

// lilv calls this for port values while saving. Only control inputs are answered; null with size
// and type 0 tells lilv that there is nothing to store for the port.
const void* PluginInstance::GetPortValue(const char* symbol, void* user, std::uint32_t* size, std::uint32_t* type)
{
    auto* self = static_cast<PluginInstance*>(user);
    auto i = self->PortIndex(symbol);
    if (!i || self->ports_[*i].type != PortType::Control || !self->ports_[*i].input)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = self->atomFloat_;
    return &self->controls_[*i];
}

void PluginInstance::SetPortValue(const char* symbol, void* user, const void* value, std::uint32_t size,
                                  std::uint32_t type)
{
    auto* self = static_cast<PluginInstance*>(user);
    auto i = self->PortIndex(symbol);
    // A saved value that no longer matches a control port, or is not a float, is skipped without
    // an error, so the rest of the state still restores.
    if (!i || self->ports_[*i].type != PortType::Control || size != sizeof(float) || type != self->atomFloat_)
        return;
    std::memcpy(&self->controls_[*i], value, sizeof(float));
}

// With an empty folder the state stays in memory and dir is null. Otherwise one folder serves for
// copied files, links and the saved state, and it is created if needed.
StatePtr PluginInstance::SaveState(const std::string& folder, const std::string& label)
{
    const char* dir = nullptr;
    // Declared outside the block because dir points into it until the end of the method.
    std::string absolute;
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder);
        absolute = std::filesystem::absolute(folder).lexically_normal().string();
        dir = absolute.c_str();
    }
    UridMap& u = host_.Urids();
    StatePtr state(lilv_state_new_from_instance(plugin_, instance_, u.MapFeature(), nullptr, dir, dir, dir,
                                                &GetPortValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                                                features_.data()));
    if (!state)
        throw std::runtime_error("lilv could not save the state of <" + uri_ + ">");
    if (!label.empty())
        lilv_state_set_label(state.get(), label.c_str());
    // The file name must match the one Host::LoadState opens.
    if (dir &&
        lilv_state_save(host_.World(), u.MapFeature(), u.UnmapFeature(), state.get(), nullptr, dir, "state.ttl") != 0)
        throw std::runtime_error("lilv could not write the state of <" + uri_ + "> to " + folder);
    return state;
}

namespace {

// Paths kept as they are: what a plug-in stores is what it gets back.
char* SamePath(LV2_State_Map_Path_Handle, const char* path)
{
    // strdup allocates with malloc, which pairs with the std::free in FreePath.
    return strdup(path);
}
void FreePath(LV2_State_Free_Path_Handle, char* path)
{
    std::free(path);
}
char* NoPath(LV2_State_Map_Path_Handle, const char*)
{
    return nullptr;
}

// Both pointers are borrowed, so a session is valid only during the save or restore call it is
// made for.
struct RawSession
{
    UridMap* urids;
    std::vector<PluginInstance::RawProperty>* properties;
};

// Copies the bytes, because the plug-in's value need not outlive this call. Key and type are kept
// as URIs, or as empty strings when the URID is unknown. A key stored twice is kept twice, and
// RetrieveRaw then finds the first.
LV2_State_Status StoreRaw(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type,
                          uint32_t flags)
{
    auto* session = static_cast<RawSession*>(handle);
    const auto* bytes = static_cast<const char*>(value);
    const char* keyUri = session->urids->Unmap(key);
    const char* typeUri = session->urids->Unmap(type);
    session->properties->push_back(
        {keyUri ? keyUri : "", typeUri ? typeUri : "", std::vector<char>(bytes, bytes + size), flags});
    return LV2_STATE_SUCCESS;
}

// Answers with a pointer into the session's properties, so they must stay unchanged until restore
// returns. An unknown key gives null and leaves the three outputs untouched.
const void* RetrieveRaw(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    auto* session = static_cast<RawSession*>(handle);
    static const char empty = 0;  // a value of size 0 still has an address
    for (const PluginInstance::RawProperty& p : *session->properties)
        if (session->urids->Map(p.key.c_str()) == key)
        {
            *size = p.bytes.size();
            *type = p.type.empty() ? 0 : session->urids->Map(p.type.c_str());
            *flags = p.flags;
            return p.bytes.empty() ? &empty : p.bytes.data();
        }
    return nullptr;
}

}  // namespace

// Calls the plug-in's save directly, without lilv, so a test sees each property exactly as stored
// and can choose how path mapping behaves.
std::vector<PluginInstance::RawProperty> PluginInstance::SaveRaw(RawPathMapping mapping)
{
    const auto* iface =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (!iface)
        throw std::runtime_error("<" + uri_ + "> has no state interface");
    std::vector<RawProperty> properties;
    RawSession session{&host_.Urids(), &properties};
    LV2_State_Map_Path mapPath{nullptr, mapping.answersNull ? &NoPath : &SamePath,
                               mapping.answersNull ? &NoPath : &SamePath};
    LV2_State_Free_Path freePath{nullptr, &FreePath};
    const LV2_Feature mapFeature{LV2_STATE__mapPath, &mapPath}, freeFeature{LV2_STATE__freePath, &freePath};
    // The copy leaves out the ending null so that the path features can follow; a new null is
    // added after them.
    std::vector<const LV2_Feature*> features(features_.begin(), features_.end() - 1);
    features.push_back(&mapFeature);
    // Leaving freePath out shows how the plug-in copes with a host that maps paths but offers no
    // way to free them.
    if (mapping.freePath)
        features.push_back(&freeFeature);
    features.push_back(nullptr);
    iface->save(Handle(), &StoreRaw, &session, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return properties;
}

LV2_State_Status PluginInstance::RestoreRaw(const std::vector<RawProperty>& properties, RawPathMapping mapping)
{
    const auto* iface =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    if (!iface)
        throw std::runtime_error("<" + uri_ + "> has no state interface");
    // RawSession holds a pointer to a non-const vector, and this copy also keeps the retrieved
    // values in place for the whole call.
    std::vector<RawProperty> copy = properties;
    RawSession session{&host_.Urids(), &copy};
    LV2_State_Map_Path mapPath{nullptr, mapping.answersNull ? &NoPath : &SamePath,
                               mapping.answersNull ? &NoPath : &SamePath};
    LV2_State_Free_Path freePath{nullptr, &FreePath};
    const LV2_Feature mapFeature{LV2_STATE__mapPath, &mapPath}, freeFeature{LV2_STATE__freePath, &freePath};
    std::vector<const LV2_Feature*> features(features_.begin(), features_.end() - 1);
    features.push_back(&mapFeature);
    if (mapping.freePath)
        features.push_back(&freeFeature);
    features.push_back(nullptr);
    // The plug-in's own status is returned, so a test can check for a refused restore.
    return iface->restore(Handle(), &RetrieveRaw, &session, 0, features.data());
}

void PluginInstance::RestoreState(const LilvState* state)
{
    if (!state)
        throw std::runtime_error("no state to restore");
    // Port values come back through SetPortValue into controls_, where the plug-in reads them on
    // its next run.
    lilv_state_restore(state, instance_, &SetPortValue, this, 0, features_.data());
}

}  // namespace vorn::host
