/*
 * Runs a stage's image and tensor preprocessors, which live in another process. Each builds a
 * request from the frame or tensors, hands it and a reply handler to exchangeWithProcessor, and
 * turns the reply into a replacement. Null comes back when the stage has no runnable record, the
 * request has no size, no reply is read, or a tensor replacement differs from the prepared inputs,
 * so the caller keeps its own data. useReplacementFrame then puts an accepted image into the
 * inference input along with its dimensions.
 */
#include "inference/external_preprocessing.h"

#include <algorithm>

#include "foundations/log.h"
#include "foundations/timer.h"
#include "inference/external_process.h"
#include "inference/external_processor_declarations.h"
#include "inference/messages/image_message.h"
#include "inference/messages/tensor_message.h"
#include "inference/processor_exchange.h"

namespace vyai {

namespace {

/** `kind` names the processor in the exchange's log lines and warnings. */
ProcessorExchange_t exchangeOf(const ExternalPreprocessor_t& record, const char* kind)
{
    // The record gives the process, name, timeout and no-response setting, and the caller gives
    // the kind of processor it counts as.
    return {*record.process, record.Name, kind, record.TimeoutMs, record.NoResponse};
}

const ExternalPreprocessor_t* runnableRecord(const pipeline_stage_parameters_t& stage, uint32_t schedule)
{
    // Null unless the stage has a record, that record is scheduled for this kind of work, and its
    // process exists.
    const ExternalPreprocessor_t* record = stage.externalPreprocessor;
    if (!record || record->schedule != schedule || !record->process)
        return nullptr;
    return record;
}

std::string shapeText(const Tensor_t& tensor)
{
    // For rank 3 with shape 1, 224, 224 this gives "[1, 224, 224]".
    std::string text = "[";
    for (int32_t i = 0; i < tensor.rank; ++i)
        text += (i ? ", " : "") + std::to_string(tensor.shape[i]);
    return text + "]";
}

} // namespace

// Returns empty when the replacement matches the prepared set tensor by tensor in name, type,
// rank, shape and byte size. Otherwise it names the first difference, checked in that order. A
// different count is reported before any tensor is looked at.
std::string replacementMismatch(const TensorSet_t& replacement, const TensorSet_t& prepared)
{
    if (replacement.count != prepared.count)
        return std::to_string(replacement.count) + " tensors instead of " + std::to_string(prepared.count);
    for (int32_t i = 0; i < prepared.count; ++i)
    {
        const Tensor_t& got = replacement.tensors[i];
        const Tensor_t& wanted = prepared.tensors[i];
        // A prepared tensor with no name is compared as the empty name, but a replacement tensor
        // with no name never matches.
        const std::string name = wanted.name ? wanted.name : "";
        if (!got.name || name != got.name)
            return "tensor " + std::to_string(i) + " is not named " + name;
        if (got.type != wanted.type)
            return name + " has type " + std::to_string(got.type) + " instead of " + std::to_string(wanted.type);
        // Ranks are compared first, so the shapes are compared only over a rank both tensors
        // share.
        if (got.rank != wanted.rank || !std::equal(wanted.shape, wanted.shape + wanted.rank, got.shape)
            || got.size != wanted.size)
            return name + " has shape " + shapeText(got) + " of " + std::to_string(got.size) + " bytes instead of "
                + shapeText(wanted) + " of " + std::to_string(wanted.size);
    }
    return {};
}

std::shared_ptr<VideoFrame> runExternalImagePreprocessor(uint64_t timestamp, const VideoFrame& frame,
    const pipeline_stage_parameters_t& stage, const DeviceAgentDetails_t& device)
{
    const ExternalPreprocessor_t* record = runnableRecord(stage, kPreprocessImage);
    if (!record)
        return nullptr;
    Timer timer("ImagePreprocessor");
    ImageMessageHeader header;
    header.timestamp = static_cast<int64_t>(timestamp);
    header.deviceId = device.id;
    header.deviceName = device.name;
    header.height = static_cast<uint64_t>(frame.height());
    header.width = static_cast<uint64_t>(frame.width());
    header.layout = frame.layout();
    header.userSettings = stage.preprocessorSettings;
    // The pixels are converted into the segment or send buffer only once the exchange is taken:
    // a request turned away costs next to nothing.
    const ImageRequest request(header, frame.pixelBytes(),
        [&frame](std::span<uint8_t> into) { return frame.writePixels(into); });
    timer.lap("serialize");
    // A request with no size is never sent.
    if (!request.size())
        return nullptr;
    std::optional<ImageMessage> image;
    // The handler runs only when a reply is read; otherwise image stays empty and null is
    // returned.
    exchangeWithProcessor(exchangeOf(*record, "preprocessor"), *request.size(), request.fill(), timer,
        [&](std::span<const uint8_t> reply) { image = deserializeImageMessage(reply.data(), reply.size()); });
    if (!image)
        return nullptr;
    // A reply layout of 0 stays 0, and any other value becomes 1.
    return std::make_shared<VideoFrame>(std::move(image->data), static_cast<int64_t>(image->width),
        static_cast<int64_t>(image->height), image->layout == 0 ? 0u : 1u);
}

TensorSetPtr runExternalTensorPreprocessor(uint64_t timestamp, const TensorSet_t& tensors,
    const DeviceAgentDetails_t& device, const pipeline_stage_parameters_t& stage)
{
    const ExternalPreprocessor_t* record = runnableRecord(stage, kPreprocessTensor);
    if (!record)
        return nullptr;
    // A tensor exchange is logged in the same words on either side of the model: the
    // post-processors' timer, lines and grouped no-reply warning.
    Timer timer("TensorsPostprocessor");
    const TensorRequest request(timestamp, device, tensors, stage.preprocessorSettings);
    timer.lap("serialize");
    if (!request.size())
        return nullptr;
    TensorSetPtr replacement;
    exchangeWithProcessor(exchangeOf(*record, "postprocessor"), *request.size(), request.fill(), timer,
        [&](std::span<const uint8_t> reply) { replacement = deserializeTensorMessage(reply.data(), reply.size()); });
    // Null when no reply came or it could not be read as tensors.
    if (!replacement)
        return nullptr;
    // The runtime reads each input as the model declares it: another size would make it read
    // past the data or take the wrong elements.
    if (const std::string mismatch = replacementMismatch(*replacement, tensors); !mismatch.empty())
    {
        logError("Warning! Replacement tensors from preprocessor %s do not fit the model's inputs (%s); "
                 "the prepared tensors are used.\n",
            record->Name.c_str(), mismatch.c_str());
        return nullptr;
    }
    return replacement;
}

// Expects a non-null replacement; the width and height are read before the move empties the
// pointer.
void useReplacementFrame(InferenceInput_t& input, std::shared_ptr<VideoFrame> replacement)
{
    input.width = static_cast<uint64_t>(replacement->width());
    input.height = static_cast<uint64_t>(replacement->height());
    input.frame = std::move(replacement);
}

} // namespace vyai
