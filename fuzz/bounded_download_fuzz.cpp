// A model's download from a storage on loopback whose body lies around the model's described
// size: with an honest length, a length short of the body or past it, ended by the close, or
// chunked (to its end, or cut before its last chunk). A download succeeds exactly when the
// whole body arrived and is no longer than the described size, and the model file is then
// that body; otherwise nothing of it is kept and the model's one error names the cause: a
// body past the described size, however it came, or a broken-off one.
//
// Input: byte 0 chooses the framing (value % 3: length, close, chunked) and its lie (value / 3
// % 3: none, the length announces fewer bytes than are sent, or more, the chunked body never
// ends); bytes 1-2 the described size (1 + a big-endian number × 4); byte 3 the body's offset
// from the size (signed) and byte 4 its scale (a power of two up to 512); byte 5 the lie's
// size; bytes 6-7 the chunks' size; the rest is the body's bytes, repeated.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "provisioning/model_cache.h"
#include "raw_http_server.h"
#include "records/model_details.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using vyai::test::BodyFraming;

constexpr char kKeyHeader[] = "X-Key: a2V5LWtleS1rZXkta2V5LWtleS1rZXkta2V5LWtleS0=\r\n"; // 32 bytes

enum class Lie { none, shortLength, longLength };

struct Case
{
    BodyFraming framing = BodyFraming::length;
    Lie lie = Lie::none;
    uint64_t describedSize = 1;
    std::string body; //< as sent
    size_t lieSize = 1;
    size_t chunkSize = 1;
};

Case caseOf(const uint8_t* data, size_t size)
{
    const auto at = [&](size_t index) -> uint8_t { return index < size ? data[index] : 0; };
    Case made;
    made.framing = static_cast<BodyFraming>(at(0) % 3);
    made.lie = static_cast<Lie>(at(0) / 3 % 3);
    made.describedSize = 1 + ((uint64_t{at(1)} << 8) | at(2)) * 4;
    const int64_t offset = static_cast<int8_t>(at(3)) * (int64_t{1} << (at(4) % 10));
    const int64_t length = static_cast<int64_t>(made.describedSize) + offset;
    made.lieSize = 1 + at(5);
    made.chunkSize = 1 + ((size_t{at(6)} << 8) | at(7)) % 16384;
    const std::string pattern = size > 8 ? std::string(reinterpret_cast<const char*>(data) + 8, size - 8) : "m";
    for (int64_t i = 0; i < length; ++i)
        made.body += pattern[static_cast<size_t>(i) % pattern.size()];
    return made;
}

std::string answerOf(const Case& c)
{
    if (c.framing == BodyFraming::length && c.lie != Lie::none)
    {
        const size_t announced = c.lie == Lie::shortLength ? c.body.size() - std::min(c.lieSize, c.body.size())
                                                           : c.body.size() + c.lieSize;
        return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + std::string(kKeyHeader) + "Content-Length: "
            + std::to_string(announced) + "\r\n\r\n" + c.body;
    }
    std::string answer = vyai::test::okAnswer(c.body, c.framing, kKeyHeader, c.chunkSize);
    if (c.framing == BodyFraming::chunked && c.lie == Lie::longLength)
        answer.resize(answer.size() - std::string("0\r\n\r\n").size());
    return answer;
}

struct Expected
{
    bool downloaded = false;
    bool pastTheSize = false;
    std::string file; //< when downloaded
};

// What a reader of HTTP takes as the body, and whether all of it came.
Expected expectedOf(const Case& c)
{
    std::string body = c.body;
    bool whole = true;
    if (c.framing == BodyFraming::length && c.lie == Lie::shortLength)
        body.resize(c.body.size() - std::min(c.lieSize, c.body.size()));
    if (c.framing == BodyFraming::length && c.lie == Lie::longLength)
    {
        // Announced past the size: refused with the head, before the body's end is seen.
        const uint64_t announced = c.body.size() + c.lieSize;
        return {false, announced > c.describedSize, {}};
    }
    if (c.framing == BodyFraming::chunked && c.lie == Lie::longLength)
        whole = false;
    if (body.size() > c.describedSize)
        return {false, true, {}};
    return {whole, false, whole ? body : std::string()};
}

// The storage, serving the answer of the input under test to every request.
class Storage
{
public:
    Storage():
        m_server([this](const vyai::test::RawHttpServer::Send& send) {
            std::string answer;
            {
                std::lock_guard lock(m_mutex);
                answer = m_answer;
            }
            send(answer);
        })
    {
    }

    void answerWith(std::string answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }

    std::string url() const { return m_server.url("/storage/m1.vyc"); }

private:
    std::mutex m_mutex;
    std::string m_answer; //< guarded by m_mutex
    vyai::test::RawHttpServer m_server;
};

struct Sandbox
{
    vyai::MessagingManager messages;
    // The disk's room is not under test here.
    vyai::ModelCache cache{fuzzTemporaryDirectory("bounded-download"), messages,
        [](const std::string&) { return std::optional<fs::space_info>(); }};
    Storage storage;
};

bool anyTemporaryIn(const std::string& folder)
{
    for (const auto& entry: fs::directory_iterator(folder))
    {
        if (entry.path().extension() == ".tmp")
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Sandbox sandbox;
    const Case c = caseOf(data, size);
    const Expected expected = expectedOf(c);
    sandbox.cache.clearCache();
    sandbox.storage.answerWith(answerOf(c));

    auto model = std::make_shared<vyai::ModelDetails_t>();
    model->uuid = "m1";
    model->url = sandbox.storage.url();
    model->downloadAvailable = true;
    model->size = c.describedSize;
    model->modelFilePath = (fs::path(sandbox.cache.modelFilesDirectory()) / "m1.vyc").string();
    model->keyFilePath = (fs::path(sandbox.cache.keysDirectory()) / "m1.key").string();
    const bool downloaded = sandbox.cache.downloadModel(model, "token");

    FUZZ_CHECK(downloaded == expected.downloaded,
        "a download succeeds exactly when the whole body came and is no longer than the described size");
    FUZZ_CHECK(!anyTemporaryIn(sandbox.cache.modelFilesDirectory()) && !anyTemporaryIn(sandbox.cache.keysDirectory()),
        "no temporary file outlives a download");
    const std::vector<std::string> errors = model->errorsCopy();
    if (downloaded)
    {
        FUZZ_CHECK(model->status.load() == vyai::kModelFileReady && errors.empty(), "a kept model is ready");
        FUZZ_CHECK(vyai::test::readFile(model->modelFilePath) == expected.file, "a kept model is the body, whole");
        FUZZ_CHECK(fs::exists(model->keyFilePath), "a kept model has its key");
        return 0;
    }
    FUZZ_CHECK(model->status.load() == vyai::kModelFailed, "a model not kept has failed");
    FUZZ_CHECK(!fs::exists(model->modelFilePath) && !fs::exists(model->keyFilePath),
        "nothing of a failed download is kept");
    const std::string cause = expected.pastTheSize
        ? "The storage sent more than the model's described size of " + std::to_string(c.describedSize) + " bytes."
        : "Connection was interrupted before the download completed.";
    FUZZ_CHECK(errors == std::vector<std::string>{"Failed to download model from:" + model->url + "\n" + cause},
        "a failed download's one error names its cause");
    return 0;
}
