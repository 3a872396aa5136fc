/*
 * Writes the files the plug-in reads for external pre- and post-processors and for raw-output
 * decoding, all under <host directory>/vy_veltrin. writeProcessorDeclarations fills the
 * "{vyprocessor}" and "{host}" placeholders of each declaration and joins the results into one
 * JSON array. A declaration with arguments also gets a /bin/sh launcher, and the launcher's path
 * replaces that declaration's "Command". The raw-postprocessing file is meant to be saved with
 * readRawPostprocessing before writeRawPostprocessing and put back with restoreRawPostprocessing
 * afterwards. Failures come back as text, where an empty string means success.
 */
#include "host/processor_declarations.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include <common/json_text.h>

namespace vyhost {

namespace {

/** Text as the content of a JSON string: a path may hold quotes or backslashes. */
std::string jsonStringContent(const std::string& text)
{
    std::string escaped;
    for (const char c: text)
    {
        // Only '"' and '\\' get a backslash in front, so C:\a"b becomes C:\\a\"b.
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

/** One word for /bin/sh, whatever it holds. */
std::string shellWord(const std::string& text)
{
    std::string quoted = "'";
    // Inside single quotes /bin/sh expands nothing, so each quote closes the quoting, adds an
    // escaped quote and reopens it: it's becomes 'it'\''s'.
    for (const char c: text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value)
{
    // The search resumes after the inserted value, so a value that holds the placeholder is not
    // replaced again and the loop cannot run for ever on it.
    for (size_t at = text.find(placeholder); at != std::string::npos;
        at = text.find(placeholder, at + value.size()))
    {
        text.replace(at, placeholder.size(), value);
    }
}

bool writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream file(path);
    file << text;
    // Closing flushes the buffered text, so checking the stream after close also catches a failed
    // final write.
    file.close();
    return static_cast<bool>(file);
}

/**
 * A script that runs the command with the plug-in's arguments and then the declaration's own,
 * where the processor reads "--name value" pairs after its channels. Empty on failure.
 */
std::string writeLauncher(const ProcessorDeclaration& declaration, const std::filesystem::path& path,
    const std::string& hostDirectory)
{
    // The placeholders are filled as plain text because this is shell, not JSON; "$@" passes the
    // plug-in's arguments before the declaration's own.
    std::string script = "#!/bin/sh\nexec "
        + shellWord(withProcessorPlaceholders(declaration.command, hostDirectory, false)) + " \"$@\"";
    for (const std::string& argument: declaration.arguments)
        script += " " + shellWord(withProcessorPlaceholders(argument, hostDirectory, false));
    script += "\n";
    if (!writeFile(path, script))
        return {};
    std::error_code error;
    // The default replace mode leaves exactly owner read, write and execute (0700), so the plug-in
    // can run the script.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
    return error ? std::string() : path.string();
}

/** The declaration's object with its "Command" in place of the one the scenario named. */
std::string withCommand(const std::string& declaration, const std::string& command)
{
    const vy::standins::JsonDoc parsed = vy::standins::parseJson(declaration);
    vy::standins::MutableJsonDoc doc = vy::standins::newJsonDoc();
    yyjson_mut_val* copy = yyjson_val_mut_copy(doc.get(), yyjson_doc_get_root(parsed.get()));
    // The put replaces any "Command" member the entry already had.
    yyjson_mut_obj_put(copy, yyjson_mut_str(doc.get(), "Command"), yyjson_mut_strcpy(doc.get(), command.c_str()));
    yyjson_mut_doc_set_root(doc.get(), copy);
    return vy::standins::toCompactText(doc.get());
}

std::filesystem::path rawPostprocessingPath(const std::string& hostDirectory)
{
    // The same path serves write, read and restore, so a restore undoes exactly what a write
    // changed.
    return std::filesystem::path(hostDirectory) / "vy_veltrin" / "raw_postprocessing.json";
}

} // namespace

std::string withProcessorPlaceholders(std::string text, const std::string& hostDirectory, bool inJson)
{
    const std::string processor = VYHOST_VYPROCESSOR_PATH;
    // In JSON the values are escaped so that a path with quotes or backslashes keeps the document
    // valid.
    replaceAll(text, "{vyprocessor}", inJson ? jsonStringContent(processor) : processor);
    replaceAll(text, "{host}", inJson ? jsonStringContent(hostDirectory) : hostDirectory);
    return text;
}

std::string writePreprocessorDeclarations(
    const std::vector<ProcessorDeclaration>& declarations, const std::string& hostDirectory)
{
    return writeProcessorDeclarations(declarations, hostDirectory, ProcessorKind::pre);
}

std::string writeRawPostprocessing(const std::string& text, const std::string& hostDirectory)
{
    const std::filesystem::path path = rawPostprocessingPath(hostDirectory);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return "cannot create " + path.parent_path().string() + ": " + error.message();
    // The text gets a trailing newline; the result is empty on success.
    return writeFile(path, text + "\n") ? std::string() : "cannot write " + path.string();
}

std::optional<std::string> readRawPostprocessing(const std::string& hostDirectory)
{
    // Read in binary so the restore can put back the very same bytes.
    std::ifstream file(rawPostprocessingPath(hostDirectory), std::ios::binary);
    if (!file)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void restoreRawPostprocessing(const std::optional<std::string>& before, const std::string& hostDirectory)
{
    const std::filesystem::path path = rawPostprocessingPath(hostDirectory);
    std::error_code ignored;
    // No saved text means there was no file before, so the file is removed; a missing file leaves
    // nothing to report.
    if (!before)
        std::filesystem::remove(path, ignored);
    else if (!writeFile(path, *before))
        std::fprintf(stderr, "vyhost: cannot put back %s\n", path.string().c_str());
}

std::string writeProcessorDeclarations(const std::vector<ProcessorDeclaration>& declarations,
    const std::string& hostDirectory, ProcessorKind kind)
{
    // The kind picks both the folder and the JSON file name, e.g. post gives
    // postprocessors/external_postprocessors.json.
    const char* const folderName = kind == ProcessorKind::pre ? "preprocessors" : "postprocessors";
    const std::filesystem::path folder = std::filesystem::path(hostDirectory) / "vy_veltrin" / folderName;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return "cannot create " + folder.string() + ": " + error.message();

    std::string text = "[";
    for (size_t index = 0; index < declarations.size(); ++index)
    {
        const ProcessorDeclaration& declaration = declarations[index];
        std::string entry = withProcessorPlaceholders(declaration.declaration, hostDirectory, true);
        if (!declaration.arguments.empty())
        {
            // Launchers are numbered by the declaration's place from 1, so the third declaration
            // gets launch-3.sh. Declarations without arguments leave gaps in that numbering.
            const auto launcherPath = folder / ("launch-" + std::to_string(index + 1) + ".sh");
            const std::string launcher = writeLauncher(declaration, launcherPath, hostDirectory);
            // The first failure stops the loop: launchers already written stay, and no JSON file
            // is written.
            if (launcher.empty())
                return "cannot write " + launcherPath.string();
            entry = withCommand(entry, launcher);
        }
        // Each entry is compact JSON text; a comma goes before every entry but the first.
        text += (index ? "," : "") + entry;
    }
    text += "]\n";
    const std::filesystem::path path = folder / ("external_" + std::string(folderName) + ".json");
    if (!writeFile(path, text))
        return "cannot write " + path.string();
    return {};
}

} // namespace vyhost
