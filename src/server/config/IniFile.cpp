/*
 * Parses INI text into ordered sections of key/value entries, looks values up and sets them with
 * ASCII case folded on section and key names, and writes the result back out. parse() feeds each
 * key line through set(), so a repeated key keeps its first position and takes the last value;
 * merge() reuses set() the same way. save() writes text() to a temporary file that is then renamed
 * over the target.
 */
#include "server/config/IniFile.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "server/base/UserId.h"

namespace oskel::server {

namespace {
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
} // namespace

IniFile IniFile::parse(std::string_view text)
{
    IniFile ini;
    Section* current = nullptr;
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        // Trimming removes a trailing CR, so CRLF files read like LF ones; when there is no
        // newline, the npos end takes the rest of the text.
        std::string_view line = trim(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        // Both brackets are checked after trimming, but the name between them is kept untrimmed,
        // so "[ A ]" names " A ".
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = line.substr(1, line.size() - 2);
            // A repeated header, in any ASCII case, continues the section already read instead of
            // adding a second one.
            current = ini.find(name);
            if (!current) {
                ini.sections_.push_back({std::string(name), {}});
                current = &ini.sections_.back();
            }
            continue;
        }
        const std::size_t eq = line.find('=');
        // Lines without '=' and keys before the first header are dropped.
        if (eq == std::string_view::npos || !current)
            continue;
        // Splitting at the first '=' lets a value contain '=': "a=b=c" gives key "a", value "b=c".
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        ini.set(current->name, key, value);
    }
    return ini;
}

std::optional<IniFile> IniFile::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return parse(s.str());
}

IniFile::Section* IniFile::find(std::string_view section)
{
    for (auto& s : sections_)
        if (sameUserId(s.name, section))
            return &s;
    return nullptr;
}

const IniFile::Section* IniFile::find(std::string_view section) const
{
    // The const_cast only reuses the lookup; nothing is changed through it.
    return const_cast<IniFile*>(this)->find(section);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const
{
    if (const Section* s = find(section))
        for (const auto& e : s->entries)
            if (sameUserId(e.key, key))
                return e.value;
    return std::nullopt;
}

void IniFile::set(std::string_view section, std::string_view key, std::string_view value)
{
    Section* s = find(section);
    if (!s) {
        sections_.push_back({std::string(section), {}});
        s = &sections_.back();
    }
    for (auto& e : s->entries)
        if (sameUserId(e.key, key)) {
            e.value = std::string(value);
            return;
        }
    s->entries.push_back({std::string(key), std::string(value)});
}

void IniFile::merge(const IniFile& other)
{
    for (const auto& s : other.sections_)
        for (const auto& e : s.entries)
            set(s.name, e.key, e.value);
}

std::string IniFile::text() const
{
    std::string out;
    for (const auto& s : sections_) {
        // A blank line separates sections, and a section with no entries is still written as its
        // header.
        if (!out.empty())
            out += "\n";
        out += "[" + s.name + "]\n";
        for (const auto& e : s.entries)
            out += e.key + "=" + e.value + "\n";
    }
    return out;
}

bool IniFile::save(const std::string& path) const
{
    const std::string tmp = path + ".tmp";
    {
        // The stream closes at the end of this block, before the rename, so the renamed file holds
        // everything written.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text();
        out.flush();
        if (!out)
            return false;
    }
    // When the rename fails, false is returned and the temporary file stays beside the target.
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace oskel::server
