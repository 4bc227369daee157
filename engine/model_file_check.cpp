#include "engine/model_file_check.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>

#include <ggml.h>

namespace quelvorant::engine {
namespace {

using Shape = std::array<int64_t, 4>;

// The first thing the check refused, as a clause ("the file ends inside the vocabulary").
class Refusal {
public:
    // Always false, so that a check can return it.
    bool operator()(std::string what) {
        if (what_.empty()) what_ = std::move(what);
        return false;
    }
    std::string what() const { return what_.empty() ? "the file could not be read" : what_; }

private:
    std::string what_;
};

std::string shape_text(const Shape& shape) {
    size_t used = shape.size();
    while (used > 1 && shape[used - 1] == 1) --used;
    std::string text = "[";
    for (size_t i = 0; i < used; ++i) text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    return text + "]";
}

// A name read from the file, safe to show.
std::string printable(const std::string& name) {
    std::string text = name;
    for (char& c : text)
        if (c < 0x20 || c > 0x7E) c = '?';
    return "\"" + text + "\"";
}

struct Tensor {
    ggml_type type = GGML_TYPE_F32;
    Shape shape{1, 1, 1, 1};
    bool seen = false;
};

// What the architecture needs, by record name.
class TensorPlan {
public:
    explicit TensorPlan(uint64_t file_size) : file_size_(file_size) {}

    void add(std::string name, ggml_type type, Shape shape) {
        if (!misfit_.empty()) return;
        const std::optional<uint64_t> size = bytes(type, shape);
        if (!size) {
            misfit_ = "the header gives tensor " + printable(name) + " the shape " + shape_text(shape) + ", which " +
                      ggml_type_name(type) + " cannot hold";
            return;
        }
        if (*size > file_size_ - std::min(file_size_, total_)) {
            misfit_ = "the tensors the header implies do not fit in the file (from tensor " + printable(name) + " on)";
            return;
        }
        total_ += *size;
        if (!tensors_.emplace(name, Tensor{type, shape}).second)
            misfit_ = "the header implies tensor " + printable(name) + " twice";
    }
    // Every tensor well formed and all of them within the file; otherwise why not.
    bool fits(Refusal& refuse) const { return misfit_.empty() || refuse(misfit_); }

    Tensor* find(const std::string& name) {
        const auto found = tensors_.find(name);
        return found == tensors_.end() ? nullptr : &found->second;
    }
    bool all_seen(Refusal& refuse) const {
        for (const auto& [name, tensor] : tensors_)
            if (!tensor.seen) return refuse("tensor " + printable(name) + " is missing");
        return true;
    }

    // Bytes of a tensor, when its rows hold whole blocks of its type.
    static std::optional<uint64_t> bytes(ggml_type type, const Shape& shape) {
        const int64_t block = ggml_blck_size(type);
        if (block <= 0 || shape[0] % block != 0) return std::nullopt;
        uint64_t elements = 1;
        for (const int64_t extent : shape) {
            if (extent < 1 || extent > (int64_t{1} << 31)) return std::nullopt;
            elements *= static_cast<uint64_t>(extent);
            if (elements > (uint64_t{1} << 40)) return std::nullopt;
        }
        return elements / static_cast<uint64_t>(block) * ggml_type_size(type);
    }

private:
    uint64_t file_size_;
    uint64_t total_ = 0;
    std::string misfit_;
    std::unordered_map<std::string, Tensor> tensors_;
};

// Weight types both loaders turn into a ggml type and compute with on the CPU.
std::optional<ggml_type> weight_type(int32_t ftype) {
    if (ftype < 0 || ftype / GGML_QNT_VERSION_FACTOR > GGML_QNT_VERSION) return std::nullopt;
    switch (ftype % GGML_QNT_VERSION_FACTOR) {
        case GGML_FTYPE_ALL_F32: return GGML_TYPE_F32;
        case GGML_FTYPE_MOSTLY_F16: return GGML_TYPE_F16;
        case GGML_FTYPE_MOSTLY_Q4_0: return GGML_TYPE_Q4_0;
        case GGML_FTYPE_MOSTLY_Q4_1: return GGML_TYPE_Q4_1;
        case GGML_FTYPE_MOSTLY_Q5_0: return GGML_TYPE_Q5_0;
        case GGML_FTYPE_MOSTLY_Q5_1: return GGML_TYPE_Q5_1;
        case GGML_FTYPE_MOSTLY_Q8_0: return GGML_TYPE_Q8_0;
        default: return std::nullopt;
    }
}

// The converters write some 4-byte scalars (a batch-norm counter) as F32 where
// the loader makes an I32; it copies the bytes either way.
bool same_storage(ggml_type in_file, ggml_type expected) {
    const auto scalar32 = [](ggml_type type) { return type == GGML_TYPE_F32 || type == GGML_TYPE_I32; };
    return in_file == expected || (scalar32(in_file) && scalar32(expected));
}

struct FieldRange {
    size_t word;
    int32_t low;
    int32_t high;
    const char* name;
};

template <size_t N, size_t M>
bool within(const std::array<int32_t, N>& words, const std::array<FieldRange, M>& ranges, Refusal& refuse) {
    for (const FieldRange& range : ranges) {
        const int32_t value = words[range.word];
        if (value < range.low || value > range.high)
            return refuse(std::string("the header's ") + range.name + " is " + std::to_string(value) + ", outside " +
                          std::to_string(range.low) + " to " + std::to_string(range.high));
    }
    return true;
}

std::string header_field(const char* name, int32_t value) {
    return std::string("the header's ") + name + " " + std::to_string(value);
}

bool power_of_two(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

class RecordWalk {
public:
    RecordWalk(std::FILE* file, uint64_t size, Refusal& refuse) : file_(file), size_(size), refuse_(refuse) {}

    // `ok`, or the refusal of a file that ends inside `part`.
    bool within_file(bool ok, const char* part) { return ok || refuse_(std::string("the file ends inside ") + part); }

    uint64_t remaining() const { return size_ - position_; }

    bool skip(uint64_t bytes) {
        if (bytes > remaining()) return false;
        position_ += bytes;
        // Short runs (tokens) are read through: a seek drops the stream's buffer.
        if (bytes <= kReadThrough) {
            std::array<char, kReadThrough> sink;
            return std::fread(sink.data(), 1, bytes, file_) == bytes;
        }
        return seek();
    }
    bool read(void* out, uint64_t bytes) {
        if (bytes > remaining() || std::fread(out, 1, bytes, file_) != bytes) return false;
        position_ += bytes;
        return true;
    }
    bool read_i32(int32_t& value) { return read(&value, sizeof(value)); }
    bool at(uint64_t position) {
        if (position > size_) return false;
        position_ = position;
        return seek();
    }

    // A count of length-prefixed strings.
    bool vocabulary(int32_t low, int32_t high) {
        int32_t count = 0;
        if (!within_file(read_i32(count), "the vocabulary")) return false;
        if (count < low || count > high)
            return refuse_("the vocabulary's token count is " + std::to_string(count) +
                           (low == high ? ", not " + std::to_string(low)
                                        : ", outside " + std::to_string(low) + " to " + std::to_string(high)));
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            if (!within_file(read_i32(length), "the vocabulary")) return false;
            if (length < 0) return refuse_("token " + std::to_string(i) + " has a negative length");
            if (!within_file(skip(static_cast<uint64_t>(length)), "the vocabulary")) return false;
        }
        return true;
    }

    // Tensor records (dimensions, name length, type, extents, name, data), each one
    // the plan holds and not seen before, up to exactly the end of the file.
    bool tensors(TensorPlan& plan) {
        while (remaining() > 0) {
            int32_t n_dims = 0, length = 0, type = 0;
            if (!within_file(read_i32(n_dims) && read_i32(length) && read_i32(type), "a tensor record")) return false;
            if (n_dims < 0 || n_dims > 4) return refuse_("a tensor record has " + std::to_string(n_dims) + " dimensions");
            if (length < 1 || length > 256)
                return refuse_("a tensor record's name is " + std::to_string(length) + " bytes long");
            if (type < 0 || type >= GGML_TYPE_COUNT)
                return refuse_("a tensor record has type " + std::to_string(type) + ", which ggml does not know");
            Shape shape{1, 1, 1, 1};
            for (int32_t i = 0; i < n_dims; ++i) {
                int32_t extent = 0;
                if (!within_file(read_i32(extent), "a tensor record")) return false;
                shape[static_cast<size_t>(i)] = extent;
            }
            std::string name(static_cast<size_t>(length), '\0');
            if (!within_file(read(name.data(), name.size()), "a tensor record")) return false;
            Tensor* tensor = plan.find(name);
            if (tensor == nullptr) return refuse_("tensor " + printable(name) + " is not one of the model's");
            if (tensor->seen) return refuse_("tensor " + printable(name) + " comes twice");
            if (tensor->shape != shape)
                return refuse_("tensor " + printable(name) + " has the shape " + shape_text(shape) + ", not " +
                               shape_text(tensor->shape));
            if (!same_storage(static_cast<ggml_type>(type), tensor->type))
                return refuse_("tensor " + printable(name) + " is " + ggml_type_name(static_cast<ggml_type>(type)) +
                               ", not " + ggml_type_name(tensor->type));
            tensor->seen = true;
            const std::string part = "tensor " + printable(name);
            if (!within_file(skip(*TensorPlan::bytes(tensor->type, tensor->shape)), part.c_str())) return false;
        }
        return plan.all_seen(refuse_);
    }

private:
    static constexpr size_t kReadThrough = 512;

    bool seek() {
#ifdef _WIN32
        return _fseeki64(file_, static_cast<int64_t>(position_), SEEK_SET) == 0;
#else
        return fseeko(file_, static_cast<off_t>(position_), SEEK_SET) == 0;
#endif
    }

    std::FILE* file_;
    uint64_t size_;
    Refusal& refuse_;
    uint64_t position_ = 0;
};

std::optional<uint64_t> file_size(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return std::nullopt;
    const int64_t size = _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return std::nullopt;
    const int64_t size = ftello(file);
#endif
    if (size < 0) return std::nullopt;
    return static_cast<uint64_t>(size);
}

constexpr uint64_t kWord = sizeof(int32_t);
using Header = std::array<int32_t, 18>;

// --- whisper ---------------------------------------------------------------------------
// Magic, 11 header words (n_vocab, n_audio_ctx, n_audio_state, n_audio_head,
// n_audio_layer, n_text_ctx, n_text_state, n_text_head, n_text_layer, n_mels,
// ftype), then the filter bank's n_mel and its 201 frequencies.

// English-only models have 51864 tokens, multilingual ones one more per language
// beyond the first 98; the library names no language past the 100th.
constexpr int32_t kWhisperVocabLow = 51864;
constexpr int32_t kWhisperVocabHigh = 51866;
constexpr int32_t kWhisperFrequencies = 201;
// A run starts with up to four special tokens, lets the prompt take half of the
// text context and decodes at most half of it: a context of a few tokens makes
// the library write through a null pointer. Every published model has 448; 64
// still leaves room for a prompt and a chunk's text.
constexpr int32_t kWhisperMinTextContext = 64;

bool whisper_shape(const Header& w) {
    return w[12] == w[10] && w[13] == kWhisperFrequencies;
}

bool whisper_fields(const Header& w, Refusal& refuse) {
    static constexpr std::array<FieldRange, 10> kRanges{{
        {1, kWhisperVocabLow, kWhisperVocabHigh, "n_vocab"}, {2, 1, 1 << 16, "n_audio_ctx"},
        {3, 1, 1 << 16, "n_audio_state"}, {4, 1, 1024, "n_audio_head"}, {5, 1, 256, "n_audio_layer"},
        {6, kWhisperMinTextContext, 1 << 16, "n_text_ctx"}, {7, 1, 1 << 16, "n_text_state"},
        {8, 1, 1024, "n_text_head"}, {9, 1, 256, "n_text_layer"}, {10, 1, 1024, "n_mels"},
    }};
    if (!within(w, kRanges, refuse)) return false;
    // The encoder's convolutions take F16 kernels only; an all-F32 file would
    // make them F32.
    const std::optional<ggml_type> wtype = weight_type(w[11]);
    if (!wtype || *wtype == GGML_TYPE_F32)
        return refuse(header_field("weight type", w[11]) + " is not one the library computes with");
    if (w[3] != w[7])
        return refuse(header_field("n_text_state", w[7]) + " differs from its n_audio_state " + std::to_string(w[3]));
    if (w[3] % w[4] != 0)
        return refuse(header_field("n_audio_head", w[4]) + " does not divide its n_audio_state " + std::to_string(w[3]));
    if (w[7] % w[8] != 0)
        return refuse(header_field("n_text_head", w[8]) + " does not divide its n_text_state " + std::to_string(w[7]));
    return true;
}

void plan_whisper(const Header& w, TensorPlan& plan) {
    const int64_t n_vocab = w[1], audio_ctx = w[2], state = w[3], audio_layers = w[5], text_ctx = w[6],
                  text_layers = w[9], mels = w[10];
    const ggml_type wtype = *weight_type(w[11]);
    const ggml_type conv = GGML_TYPE_F16;
    const auto vector = [&](std::string name, int64_t n) { plan.add(std::move(name), GGML_TYPE_F32, {n, 1, 1, 1}); };
    const auto matrix = [&](std::string name, int64_t columns, int64_t rows) {
        plan.add(std::move(name), wtype, {columns, rows, 1, 1});
    };
    const auto block = [&](const std::string& prefix, const char* part) {
        vector(prefix + "." + part + "_ln.weight", state);
        vector(prefix + "." + part + "_ln.bias", state);
        matrix(prefix + "." + part + ".query.weight", state, state);
        vector(prefix + "." + part + ".query.bias", state);
        matrix(prefix + "." + part + ".key.weight", state, state);
        matrix(prefix + "." + part + ".value.weight", state, state);
        vector(prefix + "." + part + ".value.bias", state);
        matrix(prefix + "." + part + ".out.weight", state, state);
        vector(prefix + "." + part + ".out.bias", state);
    };
    const auto mlp = [&](const std::string& prefix) {
        vector(prefix + ".mlp_ln.weight", state);
        vector(prefix + ".mlp_ln.bias", state);
        matrix(prefix + ".mlp.0.weight", state, 4 * state);
        vector(prefix + ".mlp.0.bias", 4 * state);
        matrix(prefix + ".mlp.2.weight", 4 * state, state);
        vector(prefix + ".mlp.2.bias", state);
    };

    plan.add("encoder.positional_embedding", GGML_TYPE_F32, {state, audio_ctx, 1, 1});
    plan.add("encoder.conv1.weight", conv, {3, mels, state, 1});
    plan.add("encoder.conv1.bias", GGML_TYPE_F32, {1, state, 1, 1});
    plan.add("encoder.conv2.weight", conv, {3, state, state, 1});
    plan.add("encoder.conv2.bias", GGML_TYPE_F32, {1, state, 1, 1});
    vector("encoder.ln_post.weight", state);
    vector("encoder.ln_post.bias", state);
    for (int64_t i = 0; i < audio_layers; ++i) {
        const std::string prefix = "encoder.blocks." + std::to_string(i);
        mlp(prefix);
        block(prefix, "attn");
    }
    plan.add("decoder.positional_embedding", GGML_TYPE_F32, {state, text_ctx, 1, 1});
    matrix("decoder.token_embedding.weight", state, n_vocab);
    vector("decoder.ln.weight", state);
    vector("decoder.ln.bias", state);
    for (int64_t i = 0; i < text_layers; ++i) {
        const std::string prefix = "decoder.blocks." + std::to_string(i);
        mlp(prefix);
        block(prefix, "attn");
        block(prefix, "cross_attn");
    }
}

bool whisper_file(RecordWalk& walk, const Header& w, TensorPlan& plan, Refusal& refuse) {
    plan_whisper(w, plan);
    // The file holds at most n_vocab tokens; the library adds the special ones.
    const uint64_t filters = static_cast<uint64_t>(w[12]) * static_cast<uint64_t>(w[13]) * kWord;
    return plan.fits(refuse) && walk.within_file(walk.at(14 * kWord) && walk.skip(filters), "the filter bank") &&
           walk.vocabulary(1, w[1]) && walk.tensors(plan);
}

// --- parakeet --------------------------------------------------------------------------
// Magic, 15 header words (n_vocab, n_audio_ctx, n_audio_state, n_audio_head,
// n_audio_layer, n_mels, ftype, n_fft, subsampling factor, subsampling channels,
// conv kernel, prediction size, prediction layers, TDT durations, max symbols
// per frame), then the filter bank's n_mel and n_fft / 2 + 1.

// The encoder's front end is three stride-2 convolutions.
constexpr int32_t kParakeetSubsampling = 8;
// The library sizes its per-run buffers by the context; 8192 frames is 82 s.
constexpr int32_t kParakeetMaxContext = 8192;
// The decoder steps through the encoder's frames by the TDT durations, read as
// signed: a negative one walks backwards for ever. Published models skip at most
// 4 frames.
constexpr uint32_t kParakeetLongestDuration = 64;

bool parakeet_shape(const Header& w) { return w[16] == w[6] && w[17] == w[8] / 2 + 1; }

bool parakeet_fields(const Header& w, Refusal& refuse) {
    static constexpr std::array<FieldRange, 14> kRanges{{
        {1, 1, 1 << 20, "n_vocab"}, {2, kParakeetSubsampling, kParakeetMaxContext, "n_audio_ctx"},
        {3, 1, 1 << 16, "n_audio_state"}, {4, 1, 1024, "n_audio_head"}, {5, 1, 256, "n_audio_layer"},
        {6, kParakeetSubsampling, 1024, "n_mels"}, {8, 2, 1 << 16, "n_fft"},
        {9, kParakeetSubsampling, kParakeetSubsampling, "subsampling factor"}, {10, 1, 1 << 16, "subsampling channels"},
        {11, 1, 1024, "conv kernel"}, {12, 1, 1 << 16, "prediction size"}, {13, 1, 2, "prediction layers"},
        {14, 1, 1024, "TDT durations"}, {15, 1, 32, "max symbols per frame"},
    }};
    if (!within(w, kRanges, refuse)) return false;
    if (!weight_type(w[7])) return refuse(header_field("weight type", w[7]) + " is not one the library computes with");
    // The depthwise convolution pads by (kernel - 1) / 2 on each side and the
    // positional encoding splits the state in halves: an even kernel or an odd
    // state gives tensors of mismatched sizes, which ggml aborts on.
    if (w[3] % w[4] != 0)
        return refuse(header_field("n_audio_head", w[4]) + " does not divide its n_audio_state " + std::to_string(w[3]));
    if (w[3] % 2 != 0) return refuse(header_field("n_audio_state", w[3]) + " is odd");
    if (w[11] % 2 != 1) return refuse(header_field("conv kernel", w[11]) + " is even");
    if (w[6] % kParakeetSubsampling != 0)
        return refuse(header_field("n_mels", w[6]) + " is not a multiple of " + std::to_string(kParakeetSubsampling));
    if (!power_of_two(w[8])) return refuse(header_field("n_fft", w[8]) + " is not a power of two");
    return true;
}

void plan_parakeet(const Header& w, TensorPlan& plan) {
    const int64_t n_vocab = w[1], state = w[3], heads = w[4], layers = w[5], mels = w[6], channels = w[10],
                  kernel = w[11], hidden = w[12], pred_layers = w[13], durations = w[14];
    const ggml_type wtype = *weight_type(w[7]);
    // The library keeps the prediction and joint weights in F32 when their rows
    // do not hold whole blocks of the weight type.
    const int64_t block = ggml_blck_size(wtype);
    const ggml_type pred = block > 1 && hidden % block != 0 ? GGML_TYPE_F32 : wtype;
    const auto f32 = [&](std::string name, Shape shape) { plan.add(std::move(name), GGML_TYPE_F32, shape); };
    const auto matrix = [&](std::string name, ggml_type type, int64_t columns, int64_t rows) {
        plan.add(std::move(name), type, {columns, rows, 1, 1});
    };

    matrix("encoder.pre_encode.out.weight", wtype, (mels / kParakeetSubsampling) * channels, state);
    f32("encoder.pre_encode.out.bias", {state, 1, 1, 1});
    for (const int conv : {0, 2, 3, 5, 6}) {
        const bool pointwise = conv == 3 || conv == 6;
        f32("encoder.pre_encode.conv." + std::to_string(conv) + ".weight",
            pointwise ? Shape{1, 1, channels, channels} : Shape{3, 3, 1, channels});
        f32("encoder.pre_encode.conv." + std::to_string(conv) + ".bias", {1, 1, channels, 1});
    }
    for (int64_t i = 0; i < layers; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        for (const char* norm : {"norm_feed_forward1", "norm_conv", "norm_self_att", "norm_feed_forward2", "norm_out"}) {
            f32(p + norm + ".weight", {state, 1, 1, 1});
            f32(p + norm + ".bias", {state, 1, 1, 1});
        }
        for (const char* ff : {"feed_forward1", "feed_forward2"}) {
            matrix(p + ff + ".linear1.weight", wtype, state, 4 * state);
            matrix(p + ff + ".linear2.weight", wtype, 4 * state, state);
        }
        matrix(p + "conv.pointwise_conv1.weight", wtype, state, 2 * state);
        f32(p + "conv.depthwise_conv.weight", {kernel, state, 1, 1});
        for (const char* bn : {"weight", "bias", "running_mean", "running_var"})
            f32(p + "conv.batch_norm." + bn, {state, 1, 1, 1});
        plan.add(p + "conv.batch_norm.num_batches_tracked", GGML_TYPE_I32, {1, 1, 1, 1});
        matrix(p + "conv.pointwise_conv2.weight", wtype, state, state);
        f32(p + "self_attn.pos_bias_u", {state / heads, heads, 1, 1});
        f32(p + "self_attn.pos_bias_v", {state / heads, heads, 1, 1});
        for (const char* linear : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"})
            matrix(p + "self_attn." + linear + ".weight", wtype, state, state);
    }
    matrix("decoder.prediction.embed.weight", pred, hidden, n_vocab + 1);
    for (int64_t i = 0; i < pred_layers; ++i) {
        matrix("decoder.prediction.dec_rnn.lstm.weight_ih_l" + std::to_string(i), pred, hidden, 4 * hidden);
        matrix("decoder.prediction.dec_rnn.lstm.weight_hh_l" + std::to_string(i), pred, hidden, 4 * hidden);
        f32("decoder.prediction.dec_rnn.lstm.bias_h_l" + std::to_string(i), {4 * hidden, 1, 1, 1});
    }
    matrix("joint.pred.weight", pred, hidden, hidden);
    f32("joint.pred.bias", {hidden, 1, 1, 1});
    matrix("joint.enc.weight", wtype, state, hidden);
    f32("joint.enc.bias", {hidden, 1, 1, 1});
    matrix("joint.joint_net.2.weight", pred, hidden, n_vocab + durations + 1);
    f32("joint.joint_net.2.bias", {n_vocab + durations + 1, 1, 1, 1});
}

bool durations(RecordWalk& walk, int32_t count, Refusal& refuse) {
    for (int32_t i = 0; i < count; ++i) {
        uint32_t duration = 0;
        if (!walk.within_file(walk.read(&duration, sizeof(duration)), "the TDT durations")) return false;
        if (duration > kParakeetLongestDuration)
            return refuse("a TDT duration of " + std::to_string(duration) + " frames, more than " +
                          std::to_string(kParakeetLongestDuration));
    }
    return true;
}

bool window_function(RecordWalk& walk, int32_t n_fft, Refusal& refuse) {
    int32_t window = 0;
    if (!walk.within_file(walk.read_i32(window), "the window function")) return false;
    if (window < 1 || window > n_fft)
        return refuse("the window function is " + std::to_string(window) + " values long, outside 1 to n_fft " +
                      std::to_string(n_fft));
    return walk.within_file(walk.skip(static_cast<uint64_t>(window) * kWord), "the window function");
}

bool parakeet_file(RecordWalk& walk, const Header& w, TensorPlan& plan, Refusal& refuse) {
    plan_parakeet(w, plan);
    // Filter bank, window function (at most one FFT frame), TDT durations, then the
    // vocabulary: exactly n_vocab tokens, since the blank token's id is their count.
    const uint64_t filters = static_cast<uint64_t>(w[16]) * static_cast<uint64_t>(w[17]) * kWord;
    return plan.fits(refuse) && walk.within_file(walk.at(18 * kWord) && walk.skip(filters), "the filter bank") &&
           window_function(walk, w[8], refuse) && durations(walk, w[14], refuse) && walk.vocabulary(w[1], w[1]) &&
           walk.tensors(plan);
}

}  // namespace

std::expected<ModelFileKind, std::string> check_model_file(std::FILE* file) {
    Refusal refuse;
    const std::optional<uint64_t> size = file_size(file);
    if (!size) return std::unexpected(refuse.what());
    RecordWalk walk(file, *size, refuse);
    Header w{};
    if (!walk.within_file(walk.at(0) && walk.read(w.data(), sizeof(w)), "the header"))
        return std::unexpected(refuse.what());
    // Whisper and parakeet files share one magic number and name no architecture;
    // the two headers differ in where the filter bank's size repeats a field.
    const bool whisper = whisper_shape(w);
    if (static_cast<uint32_t>(w[0]) != GGML_FILE_MAGIC || whisper == parakeet_shape(w))
        return std::unexpected("the header is not a whisper or parakeet model's");
    TensorPlan plan(*size);
    if (whisper) {
        if (!whisper_fields(w, refuse) || !whisper_file(walk, w, plan, refuse)) return std::unexpected(refuse.what());
        return ModelFileKind::Whisper;
    }
    if (!parakeet_fields(w, refuse) || !parakeet_file(walk, w, plan, refuse)) return std::unexpected(refuse.what());
    return ModelFileKind::Parakeet;
}

}  // namespace quelvorant::engine
