/*
 * Finds the name of the machine's model and tests it for known words. An environment variable
 * takes precedence over two system files, and each source is trimmed and capped before use.
 */
#include "DeviceModel.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <initializer_list>

#include "Paths.h"

namespace zarn::platform {

namespace {

// First line of a small text file; the device-tree model ends in a NUL.
std::string ReadModelFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxDeviceModelChars + 1, '\0');
    // A missing file reads 0 bytes and so yields an empty string, which makes the caller try the
    // next file.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // The explicit length 2 puts the NUL into the search set; a plain literal would end before it.
    return text.substr(0, text.find_first_of(std::string("\n\0", 2)));
}

std::string Trim(std::string s) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), blank));
    s.erase(std::find_if_not(s.rbegin(), s.rend(), blank).base(), s.end());
    if (s.size() > kMaxDeviceModelChars) s.resize(kMaxDeviceModelChars);
    return s;
}

}  // namespace

std::string ReadDeviceModel(const std::string& root) {
    for (const char* file : {"sys/class/dmi/id/product_name", "proc/device-tree/model"}) {
        std::string model = Trim(ReadModelFile(JoinPath(root, file)));
        if (!model.empty()) return model;
    }
    return {};
}

std::string DeviceModel() {
    // A value of blanks still counts as set and gives an empty model, without a look at the files.
    if (const char* v = std::getenv("ZARN_DEVICE_MODEL"); v && *v) return Trim(v);
    return ReadDeviceModel("/");
}

bool DeviceModelContainsUpper(const std::string& model,
                              std::initializer_list<const char*> needles) {
    // Only the model is upper-cased, so a needle with a lower-case letter cannot match.
    std::string upper = model;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return std::any_of(needles.begin(), needles.end(),
                       [&](const char* needle) { return upper.find(needle) != std::string::npos; });
}

}  // namespace zarn::platform
