#include "dev/KernelText.h"

#include <fstream>
#include <sstream>

namespace dev {

std::string readTextFile(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    if (file) text << file.rdbuf();
    return text.str();
}

} // namespace dev
