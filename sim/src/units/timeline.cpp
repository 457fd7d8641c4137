/*
 * Reads and writes the timeline syntax: parse_timeline_time wraps the shared time parser with a
 * timeline message, split_timeline_words cuts a line into bare and double-quoted words with their
 * escapes resolved, and timeline_text writes bytes as a quoted word that split_timeline_words
 * turns back into the same bytes. read_timeline walks the text's lines through read_lines and
 * splits each only at white space, so quotes there stay part of the words.
 */
#include "timeline.h"

#include <cctype>
#include <sstream>

#include "user_input.h"

namespace kavron::sim {

bool parse_timeline_time(const std::string &word, std::uint64_t &ms, std::string &why) {
    if (parse_time(word, nullptr, ms, nullptr, why)) return true;
    why = "bad time " + quoted(word) + ": " + why;
    return false;
}

// Appends to w and quoted_word in step, keeping them the same length; on failure the words found
// before the bad text stay appended.
bool split_timeline_words(
    const std::string &line, std::vector<std::string> &w, std::vector<bool> &quoted_word, std::string &why) {
    std::size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        if (line[i] != '"') {
            std::size_t e = i;
            while (e < line.size() && !std::isspace(static_cast<unsigned char>(line[e])) && line[e] != '"') ++e;
            w.push_back(line.substr(i, e - i));
            quoted_word.push_back(false);
            i = e;
            continue;
        }
        std::string t;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            const char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c != '\\') {
                t += c;
                continue;
            }
            // A backslash as the last character leaves closed false, so it is reported as a text
            // without its closing quote.
            if (i >= line.size()) break;
            const char e = line[i++];
            // Reads exactly n hex digits at i in either case and moves i past them only on
            // success; e.g. \x4A gives v = 4*16 + 10 = 74.
            auto hex = [&](std::size_t n, std::uint32_t &v) {
                v = 0;
                if (i + n > line.size()) return false;
                for (std::size_t k = 0; k < n; ++k) {
                    const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i + k])));
                    if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
                    v = v * 16 + static_cast<std::uint32_t>(h <= '9' ? h - '0' : h - 'a' + 10);
                }
                i += n;
                return true;
            };
            std::uint32_t v = 0;
            switch (e) {
                case '\\': t += '\\'; break;
                case '"': t += '"'; break;
                case 'n': t += '\n'; break;
                case 'r': t += '\r'; break;
                case 't': t += '\t'; break;
                case 'x':
                    if (!hex(2, v)) return why = "\\x needs two hex digits", false;
                    t += static_cast<char>(v);
                    break;
                case 'u':
                    if (!hex(4, v) || (v >= 0xD800 && v <= 0xDFFF))
                        return why = "\\u needs four hex digits (not a surrogate)", false;
                    if (v < 0x80) {
                        t += static_cast<char>(v);
                    } else if (v < 0x800) {
                        t += static_cast<char>(0xC0 | (v >> 6));
                        t += static_cast<char>(0x80 | (v & 0x3F));
                    } else {
                        t += static_cast<char>(0xE0 | (v >> 12));
                        t += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
                        t += static_cast<char>(0x80 | (v & 0x3F));
                    }
                    break;
                default: return why = std::string("unknown escape \\") + e, false;
            }
        }
        if (!closed) return why = "text without its closing \" (a '#' in a text is written \\x23)", false;
        w.push_back(t);
        quoted_word.push_back(true);
    }
    return true;
}

std::string timeline_text(const std::string &bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string t = "\"";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': t += "\\\\"; break;
            case '"': t += "\\\""; break;
            case '\n': t += "\\n"; break;
            case '\r': t += "\\r"; break;
            case '\t': t += "\\t"; break;
            default:
                // Bytes 0x20 to 0x7E other than '#' go out as they are; any other byte, e.g. 0xFF
                // or '#', becomes \xff or \x23 with lowercase digits.
                if (b >= 0x20 && b < 0x7F && c != '#') {
                    t += c;
                } else {
                    t += "\\x";
                    t += kHex[b >> 4];
                    t += kHex[b & 15];
                }
        }
    }
    return t + "\"";
}

bool read_timeline(const std::string &text,
    const std::function<bool(int, const std::vector<std::string> &, std::string &)> &line, std::string &error) {
    return read_lines(
        text,
        [&](int number, const std::string &content, std::string &why) {
        std::istringstream words(content);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        return line(number, w, why);
        },
        error);
}

}  // namespace kavron::sim
