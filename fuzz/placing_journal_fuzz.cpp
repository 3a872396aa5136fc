// The placing journal as the next start finds it after a crash or a power loss: raw bytes, or
// a journal as a placing writes it, whole, cut short or with a byte changed, as the input's
// first byte chooses. A journal is accepted only whole and exactly as written, naming
// different places directly in the runtime folder other than the staging folders, the record
// first if at all. Its recovery, in a runtime folder over an earlier install, changes nothing
// outside the folder; a journal not accepted changes nothing in it either, but for the staging
// folders, which go; an accepted one changes only the places it names.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "folder_snapshot.h"
#include "fuzz_check.h"
#include "provisioning/archive_extraction.h"
#include "provisioning/placing_journal.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using vyai::PlacingStep_t;

constexpr char kStagingName[] = ".Generic CPU.extracting";
constexpr char kDisplacedName[] = ".Generic CPU.extracting.displaced";

struct Sandbox
{
    fs::path root;
    fs::path outside;
};

const Sandbox& sandbox()
{
    static const Sandbox made = [] {
        const fs::path base = fs::canonical(fuzzTemporaryDirectory("placing-journal"));
        return Sandbox{base / "inference_engine", base / "outside.txt"};
    }();
    return made;
}

// An earlier install, the package cached beside it, and a placing stopped halfway: the record
// and the library set aside, a member still unpacked.
void prepare(const Sandbox& box, const std::string& journal)
{
    fs::remove_all(box.root);
    vyai::test::writeFile(box.outside, "outside");
    vyai::test::writeFile(box.root / "installed_runtime.txt", "Generic CPU");
    vyai::test::writeFile(box.root / "RuntimeLibrary.so", "new library");
    vyai::test::writeFile(box.root / "lib" / "old.so", "earlier");
    vyai::test::writeFile(box.root / "notes.txt", "kept");
    vyai::test::writeFile(box.root / "Generic CPU.tar.gz", "package");
    vyai::test::writeFile(box.root / kStagingName / "models" / "m.bin", "model");
    vyai::test::writeFile(box.root / kDisplacedName / "0", "Intel");
    vyai::test::writeFile(box.root / kDisplacedName / "1", "earlier library");
    vyai::test::writeFile(box.root / kDisplacedName / "journal", journal);
}

// Places a journal may name, and ones it may not: a name climbing or descending, a staging
// folder, a place outside the runtime folder.
struct Place_t
{
    std::string name;
    bool allowed;
};
const Place_t kPlaces[] = {{"installed_runtime.txt", true}, {"RuntimeLibrary.so", true}, {"lib", true},
    {"models", true}, {"notes.txt", true}, {"Generic CPU.tar.gz", true}, {"new", true}, {"..", false}, {".", false},
    {"", false}, {"lib/old.so", false}, {kStagingName, false}, {kDisplacedName, false}, {"../outside.txt", false},
    {"lib/", false}, {"/lib", false}};

class Input
{
public:
    Input(const uint8_t* data, size_t size): m_data(data), m_size(size) {}
    uint8_t byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    std::string rest() const
    {
        const char* text = reinterpret_cast<const char*>(m_data);
        return m_position < m_size ? std::string(text + m_position, m_size - m_position) : std::string();
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

struct Journal_t
{
    std::string text;
    bool expectAccepted = false;
    std::vector<PlacingStep_t> steps;
};

// A journal as a placing writes it, from up to 7 steps; then left whole, cut, or changed.
Journal_t writtenJournal(Input& input, const fs::path& root)
{
    Journal_t journal;
    bool allowed = true;
    std::set<std::string> named;
    const int count = input.byte() % 8;
    for (int i = 0; i < count; ++i)
    {
        const uint8_t shape = input.byte();
        const Place_t& place = kPlaces[(shape >> 2) % std::size(kPlaces)];
        const PlacingStep_t step{root.string() + "/" + place.name, (shape & 1) != 0, (shape & 2) != 0};
        allowed = allowed && place.allowed && named.insert(place.name).second && !(step.record && i > 0);
        journal.steps.push_back(step);
    }
    journal.text = vyai::journalText(journal.steps);
    const uint8_t damage = input.byte();
    const size_t at = input.byte() % journal.text.size();
    if (damage % 3 == 1)
    {
        journal.text.resize(at);
        return journal;
    }
    if (damage % 3 == 2)
    {
        journal.text[at] = static_cast<char>(journal.text[at] ^ (1 + damage / 3 % 255));
        return journal;
    }
    journal.expectAccepted = allowed;
    return journal;
}

bool isUnder(const std::string& entry, const std::string& name)
{
    return entry == name || entry.starts_with(name + "/");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Sandbox& box = sandbox();
    Input input(data, size);
    const bool written = input.byte() % 2;
    const Journal_t journal = written ? writtenJournal(input, box.root) : Journal_t{input.rest(), false, {}};

    const std::vector<fs::path> kept = {box.root / kStagingName, box.root / kDisplacedName};
    const auto steps = vyai::parseJournal(journal.text, box.root, kept);
    if (written)
    {
        FUZZ_CHECK(steps.has_value() == journal.expectAccepted,
            "a journal is accepted exactly when it is whole and names only places it may");
        FUZZ_CHECK(!steps || *steps == journal.steps, "an accepted journal gives the steps written");
    }
    std::set<std::string> namedPlaces;
    if (steps)
    {
        FUZZ_CHECK(vyai::journalText(*steps) == journal.text, "a journal is accepted only as it is written");
        for (const PlacingStep_t& step: *steps)
        {
            FUZZ_CHECK(step.target.parent_path() == box.root, "a journal names places directly in the folder");
            FUZZ_CHECK(step.target != kept[0] && step.target != kept[1], "a journal names no staging folder");
            namedPlaces.insert(step.target.filename().string());
        }
    }

    prepare(box, journal.text);
    const auto before = vyai::test::snapshot(box.root);
    const vyai::RecoveryOutcome outcome = vyai::recoverInterruptedExtraction((box.root / kStagingName).string());
    FUZZ_CHECK(vyai::test::readFile(box.outside) == "outside", "recovery changes nothing outside the folder");
    FUZZ_CHECK((outcome == vyai::RecoveryOutcome::abandoned) == !steps, "a journal not accepted is not followed");
    const auto after = vyai::test::snapshot(box.root);
    if (outcome != vyai::RecoveryOutcome::stuck)
    {
        FUZZ_CHECK(!fs::exists(kept[0]) && !fs::exists(kept[1]), "the staging folders go");
    }
    // Everything but the staging folders and the places the journal names stays as it was.
    const auto untouched = [&namedPlaces](const std::map<std::string, std::string>& snapshot) {
        std::map<std::string, std::string> left;
        for (const auto& [entry, content]: snapshot)
        {
            bool named = isUnder(entry, kStagingName) || isUnder(entry, kDisplacedName);
            for (const std::string& place: namedPlaces)
                named = named || isUnder(entry, place);
            if (!named)
                left.emplace(entry, content);
        }
        return left;
    };
    FUZZ_CHECK(untouched(after) == untouched(before), "recovery changes only the places the journal names");
    return 0;
}
