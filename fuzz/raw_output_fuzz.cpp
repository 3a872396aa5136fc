// Random output sets for every raw-output decoder: any shape, type, name and byte size, each
// piece in a heap block of exactly its size so that AddressSanitizer sees any read past it.
// Checked as properties: what every decoder promises of its table whatever the outputs (one
// "output0 format:xyxysc" tensor of whole rows of six finite floats, or none), each row from a
// box of its own in the outputs, scored at least the threshold, of a whole class from 0 (YOLO26
// and RF-DETR pass their outputs' own labels on), and after suppression no two boxes of a class
// (of any class for YOLOv8 on DeepX) overlapping more than the threshold.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_check.h"
#include "inference/model_vocabulary.h"
#include "postprocessing/decoders/raw_output_decoding.h"

namespace {

// Names the decoders look for, so that the fuzzer reaches past the lookups.
const char* const kNames[] = {nullptr, "output0", "boxes", "pred_boxes", "scores", "pred_scores", "logits", "labels",
    "detection_boxes", "detection_scores", "detection_classes", "num_detections", "box_encoding",
    "class_predictions", "reg", "cls", "x"};
const int32_t kDimensions[] = {1, 2, 3, 4, 5, 6, 8, 16, 20, 32, 33, 64, 80, 100, 0, -1, INT_MAX, INT_MIN, 65536};
const int32_t kTypes[] = {1, 6, 7, 3, 10, 0};

class Input
{
public:
    Input(const uint8_t* data, size_t size): m_data(data), m_size(size) {}

    uint8_t byte()
    {
        return m_position < m_size ? m_data[m_position++] : 0;
    }

    template<typename T>
    T value()
    {
        T v{};
        const size_t n = std::min(sizeof(T), m_size - m_position);
        std::memcpy(&v, m_data + m_position, n);
        m_position += n;
        return v;
    }

    // Up to `limit` of the remaining bytes, into a fresh block of exactly that size.
    void* block(size_t limit, uint64_t& size)
    {
        size = std::min<size_t>(limit, m_size - m_position);
        void* copy = size ? std::malloc(size) : nullptr;
        if (copy)
            std::memcpy(copy, m_data + m_position, size);
        m_position += size;
        return copy;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

constexpr size_t kRowFloats = 6;
constexpr char kTableName[] = "output0 format:xyxysc";

// The architectures as decodeRawOutput numbers them.
enum class Suppression { none, perClass, acrossClasses };

Suppression suppressionOf(uint32_t architecture)
{
    switch (architecture) {
    case 0: // anchor-free YOLO
    case 1: // anchor-based YOLO
    case 3: // YOLO-NAS
    case 6: // SSD
    case 8: // NanoDet
        return Suppression::perClass;
    case 9: // YOLOv8 on DeepX
        return Suppression::acrossClasses;
    default:
        return Suppression::none;
    }
}

bool passesLabelsOn(uint32_t architecture)
{
    return architecture == 2 || architecture == 5; // YOLO26, RF-DETR
}

// The overlap of two corner boxes, where a float holds their areas and their union is large
// enough for a float's rounding not to decide; nullopt elsewhere.
std::optional<double> overlap(const float* a, const float* b)
{
    for (const float* box: {a, b}) {
        if (!std::all_of(box, box + 4, [](float value) { return std::fabs(value) < 1e15f; }))
            return std::nullopt;
    }
    const double width = std::max(0.0, std::min<double>(a[2], b[2]) - std::max<double>(a[0], b[0]));
    const double height = std::max(0.0, std::min<double>(a[3], b[3]) - std::max<double>(a[1], b[1]));
    const double intersection = width * height;
    const double unionArea = (double{a[2]} - a[0]) * (double{a[3]} - a[1]) + (double{b[2]} - b[0]) * (double{b[3]} - b[1])
        - intersection;
    if (!(unionArea > 1e-3))
        return std::nullopt;
    return intersection / unionArea;
}

void checkTable(const TensorSet_t* table, const TensorSet_t& outputs, uint32_t architecture, float confidence,
    float iou)
{
    FUZZ_CHECK(table != nullptr, "a decoder always answers");
    FUZZ_CHECK((table->count == 0 && !table->tensors) || (table->count == 1 && table->tensors),
        "the answer holds one table or none");
    if (table->count == 0)
        return;
    const Tensor_t& tensor = table->tensors[0];
    FUZZ_CHECK(tensor.name && std::strcmp(tensor.name, kTableName) == 0, "the table has its name");
    FUZZ_CHECK(tensor.type == TensorDataType_Float && tensor.rank == 2 && tensor.shape && tensor.data,
        "the table is a matrix of floats");
    FUZZ_CHECK(tensor.shape[0] >= 1 && tensor.shape[1] == static_cast<int32_t>(kRowFloats)
            && tensor.size == static_cast<uint64_t>(tensor.shape[0]) * kRowFloats * sizeof(float),
        "the table holds whole rows of six, as its shape says");
    FUZZ_CHECK(table->id == outputs.id, "the table carries its outputs' id");

    uint64_t outputFloats = 0;
    for (int32_t i = 0; i < outputs.count; ++i)
        outputFloats += outputs.tensors[i].size / sizeof(float);
    const auto rows = static_cast<size_t>(tensor.shape[0]);
    FUZZ_CHECK(rows * 4 <= outputFloats, "every row comes from a box of its own");

    const auto* values = static_cast<const float*>(tensor.data);
    for (size_t r = 0; r < rows; ++r) {
        const float* row = values + r * kRowFloats;
        FUZZ_CHECK(std::all_of(row, row + kRowFloats, [](float value) { return std::isfinite(value); }),
            "every value is finite");
        FUZZ_CHECK(row[4] >= confidence, "every row is scored at least the threshold");
        if (!passesLabelsOn(architecture))
            FUZZ_CHECK(row[5] >= 0 && row[5] == std::floor(row[5]), "every class is a whole number from 0");
    }

    const Suppression suppression = suppressionOf(architecture);
    if (suppression == Suppression::none)
        return;
    for (size_t a = 0; a < rows; ++a) {
        for (size_t b = a + 1; b < rows; ++b) {
            const float* first = values + a * kRowFloats;
            const float* second = values + b * kRowFloats;
            if (suppression == Suppression::perClass && first[5] != second[5])
                continue;
            const std::optional<double> shared = overlap(first, second);
            FUZZ_CHECK(!shared || !(*shared > double{iou} + 1e-4), "no two kept boxes overlap more than the threshold");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const uint32_t architecture = input.byte() % 11;
    const float confidence = input.value<float>();
    const float iou = input.value<float>();
    const int32_t width = input.byte() % 4 == 0 ? input.value<int32_t>() : 640;
    const int32_t height = input.byte() % 4 == 0 ? input.value<int32_t>() : 480;
    const int32_t count = input.byte() % 8;

    auto* set = static_cast<TensorSet_t*>(std::calloc(1, sizeof(TensorSet_t)));
    set->id = 9;
    set->count = count;
    set->tensors = count ? static_cast<Tensor_t*>(std::calloc(static_cast<size_t>(count), sizeof(Tensor_t))) : nullptr;
    for (int32_t i = 0; i < count; ++i) {
        Tensor_t& t = set->tensors[i];
        const char* name = kNames[input.byte() % std::size(kNames)];
        t.name = name ? strdup(name) : nullptr;
        t.type = kTypes[input.byte() % std::size(kTypes)];
        t.rank = input.byte() % 6;
        t.shape = t.rank ? static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(t.rank))) : nullptr;
        for (int32_t d = 0; d < t.rank; ++d) {
            const uint8_t choice = input.byte();
            t.shape[d] = choice < 200 ? kDimensions[choice % std::size(kDimensions)] : choice - 200;
        }
        const uint16_t wanted = input.value<uint16_t>();
        t.data = input.block(wanted, t.size);
    }

    TensorSet_t* result = vyai::decodeRawOutput(architecture, set, confidence, iou, width, height);
    checkTable(result, *set, architecture, confidence, iou);
    vyai::freeTensorSet(result);
    std::free(result);
    vyai::freeTensorSet(set);
    std::free(set);
    return 0;
}
