/*
 * Turns a JSON model file into an LSTM network that is ready to run. Load reads the file whole
 * into memory, the jmap tables steer its parsing into a NeuralModel, and Create checks the
 * declared architecture and picks the template instance with matching compile-time sizes. That
 * instance's constructor then compares the actual arrays with those sizes before handing any
 * weights to the layers. A failed check throws, so callers need a try block. Loading does file I/O
 * and allocates, so it belongs on the worker or in instantiation.
 */
#include "plugins/neural/ml/VornMlModel.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <sstream>
#include <stdexcept>

#include "framework/json/json_reader.h"

namespace vorn {

using marlune::json_map;

json_map::storage_type<ModelData> ModelData::jmap{
    json_map::reference("model", &ModelData::model),
    json_map::reference("input_size", &ModelData::input_size),
    json_map::reference("skip", &ModelData::skip),
    json_map::reference("output_size", &ModelData::output_size),
    json_map::reference("unit_type", &ModelData::unit_type),
    json_map::reference("hidden_size", &ModelData::hidden_size),
    json_map::reference("bias_fl", &ModelData::bias_fl),
    json_map::reference("num_layers", &ModelData::num_layers),
};

// For N inputs and hidden size H the constructor expects weight_ih as 4H rows of N, weight_hh as
// 4H rows of H, both recurrent biases with 4H values, and H values in the first row of lin.weight.
json_map::storage_type<StateDict> StateDict::jmap{
    json_map::reference("rec.weight_ih_l0", &StateDict::rec_weight_ih_l0),
    json_map::reference("rec.weight_hh_l0", &StateDict::rec_weight_hh_l0),
    json_map::reference("rec.bias_ih_l0", &StateDict::rec_bias_ih_l0),
    json_map::reference("rec.bias_hh_l0", &StateDict::rec_bias_hh_l0),
    json_map::reference("lin.weight", &StateDict::lin_weight),
    json_map::reference("lin.bias", &StateDict::lin_bias),
};

json_map::storage_type<NeuralModel> NeuralModel::jmap{
    json_map::reference("model_data", &NeuralModel::model_data),
    json_map::reference("state_dict", &NeuralModel::state_dict),
};

namespace {

// Far beyond the largest model (about 160 kB); a bigger file is not a model.
constexpr off_t kMaxFileBytes = 64 << 20;

// Owns an open file descriptor, so each throw in ReadRegularFile still closes it. Copying is
// deleted because two owners would close the same number twice.
class Descriptor
{
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The whole file, read only when it is a regular file: a FIFO is opened
// without waiting for a writer and refused, as are folders and devices.
std::string ReadRegularFile(const std::string& path)
{
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.Get() < 0)
        throw std::logic_error("Can't open file " + path);
    struct stat st
    {};
    // Asks the open descriptor rather than the path, so the file tested is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::logic_error("Not a regular file: " + path);
    // Checked before the buffer is sized, which bounds the allocation; exactly 67,108,864 bytes
    // still passes.
    if (st.st_size > kMaxFileBytes)
        throw std::logic_error("File too large for a model: " + path);
    std::string text;
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    // One read may deliver fewer bytes than asked for, so it goes on from where the last one
    // stopped.
    while (done < text.size())
    {
        const ssize_t n = ::read(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0)
            throw std::logic_error("Can't read file " + path);
        // The file shrank after its size was taken; without this exit the loop would never end.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    text.resize(done);
    return text;
}

// Each row is measured, since a nested JSON array can be ragged.
bool RowsHave(const std::vector<std::vector<float>>& m, std::size_t rows, std::size_t columns)
{
    if (m.size() != rows)
        return false;
    for (const auto& row : m)
        if (row.size() != columns)
            return false;
    return true;
}

bool Finite(const std::vector<float>& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

bool Finite(const std::vector<std::vector<float>>& m)
{
    for (const auto& row : m)
        if (!Finite(row))
            return false;
    return true;
}

template <int N, int H>
VornMlModel* Make(const NeuralModel& file)
{
    return new MlModelInstance<N, H>(file);
}

}  // namespace

void NeuralModel::Load(const std::string& path)
{
    std::istringstream input(ReadRegularFile(path));
    marlune::json_reader reader(input, true);
    reader.read(this);
}

// The file holds one row per gate unit, while the LSTM setters are given one row per input: 80
// rows of 1 become 1 row of 80. The first row sets the column count; shorter rows leave zeros.
std::vector<std::vector<float>> Transpose(const std::vector<std::vector<float>>& m)
{
    const std::size_t columns = m.empty() ? 0 : m[0].size();
    std::vector<std::vector<float>> t(columns, std::vector<float>(m.size()));
    for (std::size_t j = 0; j < m.size(); ++j)
        for (std::size_t k = 0; k < columns && k < m[j].size(); ++k)
            t[k][j] = m[j][k];
    return t;
}

template <int N, int H>
MlModelInstance<N, H>::MlModelInstance(const NeuralModel& file)
{
    lstm_.reset();
    const StateDict& s = file.state_dict;
    // Three gates and the cell candidate are stacked along the rows: 80 rows for H = 20, 160 for H
    // = 40.
    constexpr std::size_t kGates = 4 * H;
    // Every shape first: nothing is read beyond the end of an array.
    if (!RowsHave(s.rec_weight_ih_l0, kGates, N) || !RowsHave(s.rec_weight_hh_l0, kGates, H) ||
        s.rec_bias_ih_l0.size() != kGates || s.rec_bias_hh_l0.size() != kGates || s.lin_weight.empty() ||
        s.lin_weight[0].size() != static_cast<std::size_t>(H) || s.lin_bias.empty())
        throw MLException("Invalid model.");
    // The file reader takes NaN and infinities as numbers; a network built
    // from them would only ever output NaN.
    if (!Finite(s.rec_weight_ih_l0) || !Finite(s.rec_weight_hh_l0) || !Finite(s.rec_bias_ih_l0) ||
        !Finite(s.rec_bias_hh_l0) || !Finite(s.lin_weight[0]) || !std::isfinite(s.lin_bias[0]))
        throw MLException("Invalid model. Weights are not finite.");

    lstm_.setWVals(Transpose(s.rec_weight_ih_l0));
    lstm_.setUVals(Transpose(s.rec_weight_hh_l0));
    std::vector<float> bias(kGates);
    // Both biases are added into the same gate sum, so one combined vector gives the same result.
    for (std::size_t i = 0; i < kGates; ++i)
        bias[i] = s.rec_bias_hh_l0[i] + s.rec_bias_ih_l0[i];
    lstm_.setBVals(bias);
    // Only the first output row is used, wrapped as a 1 x H matrix.
    dense_.setWeights(std::vector<std::vector<float>>{s.lin_weight[0]});
    dense_.setBias(&s.lin_bias[0]);
}

// The metadata only selects the sizes: input_size 2 with hidden_size 40 gives Make<2, 40>, whose
// constructor then insists on 160 rows of 2.
VornMlModel* VornMlModel::Create(const NeuralModel& file)
{
    const ModelData& d = file.model_data;
    if (d.model != "SimpleRNN")
        throw MLException("Unsupported model. model=" + d.model);
    if (d.unit_type != "LSTM")
        throw MLException("Unsupported model. unit_type=" + d.unit_type);
    if (d.num_layers != 1)
        throw MLException("Unsupported model. num_layers=" + std::to_string(d.num_layers));
    if (d.hidden_size != 20 && d.hidden_size != 40)
        throw MLException("Unsupported model. hidden_size=" + std::to_string(d.hidden_size));
    if (d.input_size < 1 || d.input_size > 3)
        throw MLException("Invalid model");
    const bool small = d.hidden_size == 20;
    switch (d.input_size)
    {
    case 1: return small ? Make<1, 20>(file) : Make<1, 40>(file);
    case 2: return small ? Make<2, 20>(file) : Make<2, 40>(file);
    // Means 3 only because of the range check above; a wider range needs its own cases.
    default: return small ? Make<3, 20>(file) : Make<3, 40>(file);
    }
}

// Returns a model the caller must delete; failure arrives as an exception, not as null.
VornMlModel* VornMlModel::Load(const std::string& path)
{
    NeuralModel file;
    file.Load(path);
    return Create(file);
}

// Keep in step with the sizes Create accepts.
template class MlModelInstance<1, 20>;
template class MlModelInstance<2, 20>;
template class MlModelInstance<3, 20>;
template class MlModelInstance<1, 40>;
template class MlModelInstance<2, 40>;
template class MlModelInstance<3, 40>;

}  // namespace vorn
