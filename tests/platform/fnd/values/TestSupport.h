#pragma once
// Helpers for the value tests: a private temporary folder and running python3 as an independent reader.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fnd::testing {

class TempFolder {
public:
    TempFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/fnd-values-XXXXXX";
        std::filesystem::create_directories(std::filesystem::path(pattern).parent_path());
        char* made = mkdtemp(pattern.data());
        if (!made) throw std::runtime_error("mkdtemp failed");
        path_ = made;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline bool havePython() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

struct PythonResult {
    int status = -1;
    std::string output;
};

// One word for the shell, whatever the text holds (a checkout's path may hold blanks or quotes).
inline std::string shellWord(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a python3 script (written to a file in the folder) with the given arguments; stdout and stderr together.
inline PythonResult runPython(const TempFolder& folder, const std::string& script,
                              std::initializer_list<std::string> arguments) {
    std::string scriptPath = folder.file("script.py");
    writeFile(scriptPath, script);
    std::string command = "python3 " + shellWord(scriptPath);
    for (const auto& argument : arguments) command += " " + shellWord(argument);
    command += " 2>&1";
    PythonResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, count);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace fnd::testing
