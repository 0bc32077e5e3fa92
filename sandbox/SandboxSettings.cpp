// Pointing a program's settings file at the service.

#include "SandboxPrivate.h"

#include <sstream>

namespace sandbox {

// ---------------------------------------------------------------------------------------

bool MergeSettings(const std::string &aIniPath, const std::string &aKeyValueLines) {
    std::vector<std::pair<std::string, std::string>> wanted;
    {
        std::istringstream in(aKeyValueLines);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            const size_t eq = line.find('=');
            if (eq == std::string::npos || eq == 0)
                continue;
            wanted.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    const std::string existing = ReadFile(aIniPath);
    // Text in UTF-16 would be corrupted by a byte-wise merge; leave such a file alone.
    if (existing.rfind("\xFF\xFE", 0) == 0 || existing.rfind("\xFE\xFF", 0) == 0)
        return false;
    std::vector<std::string> lines;
    {
        std::istringstream in(existing);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(line);
        }
    }
    // Lines are read as the program reads them: blanks around names do not count, and a
    // UTF-8 byte-order mark may stand before the first line.
    auto trim = [](std::string t) {
        if (t.rfind("\xEF\xBB\xBF", 0) == 0)
            t.erase(0, 3);
        const size_t b = t.find_first_not_of(" \t");
        const size_t e = t.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    };
    auto isSection = [&](const std::string &l) {
        const std::string t = trim(l);
        return t.size() >= 2 && t.front() == '[' && t.back() == ']';
    };
    size_t sectionStart = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = trim(lines[i]);
        if (isSection(t) && Lower(trim(t.substr(1, t.size() - 2))) == "setting") {
            sectionStart = i;
            break;
        }
    }
    if (sectionStart == lines.size()) {
        if (!lines.empty() && !lines.back().empty())
            lines.push_back(std::string());
        lines.push_back("[setting]");
    }
    size_t sectionEnd = sectionStart + 1;
    while (sectionEnd < lines.size() && !isSection(lines[sectionEnd]))
        ++sectionEnd;
    for (const auto &[key, value] : wanted) {
        bool replaced = false;
        for (size_t i = sectionStart + 1; i < sectionEnd; ++i) {
            const size_t eq = lines[i].find('=');
            if (eq != std::string::npos && Lower(trim(lines[i].substr(0, eq))) == Lower(key)) {
                lines[i] = key + "=" + value;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            // Before any blank lines that close the section.
            size_t at = sectionEnd;
            while (at > sectionStart + 1 && lines[at - 1].empty())
                --at;
            lines.insert(lines.begin() + long(at), key + "=" + value);
            ++sectionEnd;
        }
    }
    std::string out;
    for (const std::string &l : lines)
        out += l + "\r\n";
    std::error_code ec;
    const fs::path parent = fs::path(aIniPath).parent_path();
    if (!parent.empty())
        fs::create_directories(parent, ec);
    // A settings file holds access tokens: it keeps the mode it had, and a new one is
    // readable by its owner alone, as the program itself writes it.
    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write;
    const fs::file_status status = fs::status(aIniPath, ec);
    if (!ec && fs::exists(status))
        perms = status.permissions();
    return WriteFileAtomic(aIniPath, out, perms);
}

} // namespace sandbox
