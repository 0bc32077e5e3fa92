// Small helpers of the stand-in service: text, files, pictures, pages.

#include "SandboxPrivate.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace sandbox {

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 valid input for
// tolower.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Escapes the four characters that matter in element text and in double-quoted attribute values,
// which is how the pages here use it.
std::string HtmlEscape(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Keeps letters, digits and "-_.~" and writes every other byte as %XX in uppercase. A space
// becomes %20, and the two UTF-8 bytes of "é" become %C3%A9.
std::string UrlEncode(const std::string &s) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Returns empty text when the file cannot be opened, which reads the same as an empty file.
std::string ReadFile(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes a ".tmp" sibling and then renames it over the target, so a reader sees either the old
// file or the new one whole. fs::perms::unknown skips the permission change.
bool WriteFileAtomic(const fs::path &p, const std::string &bytes, fs::perms aPerms) {
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            return false;
    }
    std::error_code ec;
    if (aPerms != fs::perms::unknown) {
        fs::permissions(tmp, aPerms, ec);
        if (ec)
            return false;
    }
    fs::rename(tmp, p, ec);
    return !ec;
}

// Both "/" and "\" count as separators, so "a\b/c.jpg" gives "c.jpg", and a trailing separator
// gives empty text.
std::string BaseName(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Extension(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    // The extension keeps its dot, is lowercased, and must have 1 to 7 letters or digits after the
    // dot. "photo.JPEG" gives ".jpeg", "a.tar.gz" gives ".gz", while "x." and "v.mp4?x" give empty
    // text.
    if (dot == std::string::npos || dot + 1 >= name.size() || dot + 8 < name.size())
        return std::string();
    std::string ext = Lower(name.substr(dot));
    for (char c : ext.substr(1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return std::string();
    }
    return ext;
}

std::string MimeOf(const std::string &name) {
    static const std::map<std::string, std::string> types = {
        {".jpg", "image/jpeg"},      {".jpeg", "image/jpeg"}, {".png", "image/png"},
        {".gif", "image/gif"},       {".bmp", "image/bmp"},   {".avi", "video/x-msvideo"},
        {".mov", "video/quicktime"}, {".mpg", "video/mpeg"},  {".mpeg", "video/mpeg"},
        {".wmv", "video/x-ms-wmv"},  {".mp4", "video/mp4"},
    };
    // Unknown or missing extensions map to application/octet-stream.
    auto it = types.find(Extension(name));
    return it == types.end() ? std::string("application/octet-stream") : it->second;
}

// Makes a square JPEG that depends only on seed and size. A hash of the seed picks the hue, and a
// lighter disc of radius size/3 is drawn with its centre size/10 above the middle. At size 160 the
// disc has radius 53 and is centred at (80, 64).
std::string MakeJpeg(const std::string &seed, int size) {
    uint32_t h = 2166136261u;
    for (unsigned char c : seed)
        h = (h ^ c) * 16777619u;
    const QColor base = QColor::fromHsv(int(h % 360), 140, 200);
    const QColor light = base.lighter(150);
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(base);
    const int r = size / 3;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int dx = x - size / 2, dy = y - size / 2 + size / 10;
            if (dx * dx + dy * dy < r * r)
                img.setPixelColor(x, y, light);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

std::string ScaledJpeg(const std::string &bytes, int size) {
    QImage img;
    if (!img.loadFromData(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()))))
        return std::string();
    // The picture is fitted within size×size with its aspect ratio kept, so 800×600 at 160 becomes
    // 160×120. Undecodable bytes give empty text.
    img = img.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // The picture is converted to RGB32 before saving as JPEG, which has no alpha channel.
    img.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 85);
    return out.toStdString();
}

std::string ErrorJson(int code, const std::string &msg) {
    // The message goes through TextOf, so the body always holds valid UTF-8.
    return Dump(json{{"error_code", code}, {"error_msg", TextOf(msg)}});
}

std::string GraphErrorJson(int code, const std::string &msg, const std::string &type) {
    return Dump(json{{"error", {{"message", TextOf(msg)}, {"type", type}, {"code", code}}}});
}

std::string Dump(const json &value, int indent) {
    // The replace handler substitutes invalid UTF-8 instead of letting dump throw.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// Valid UTF-8 is returned unchanged. Otherwise each byte is read as Latin-1 and re-encoded as
// UTF-8, so a lone byte 0xE9 becomes "é".
std::string TextOf(const std::string &bytes) {
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size()));
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(raw);
    if (!utf8.hasError())
        return bytes;
    return QString::fromLatin1(raw).toStdString();
}

// Builds the path one component at a time, creating each missing directory with mode 0700.
// Directories that already exist keep their mode, and EEXIST from mkdir is not an error.
bool MakePrivateDirs(const fs::path &path, std::string &error) {
    fs::path built;
    for (const fs::path &part : path) {
        built /= part;
        std::error_code ec;
        if (fs::is_directory(built, ec))
            continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot create " + built.string() + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

static const char *const kPageStyle =
    "<style>body{font-family:sans-serif;margin:2em;max-width:60em}"
    "img.t{max-width:160px;max-height:160px;margin:4px;border:1px solid #ccc}"
    "a.acct{display:block;margin:.5em 0;padding:.6em;border:1px solid #bbb;"
    "border-radius:4px;text-decoration:none}</style>";

// The title is escaped for both the title element and the heading, but body is inserted as given,
// so callers must escape their own text.
std::string Page(const std::string &title, const std::string &body) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + HtmlEscape(title) +
           "</title>" + kPageStyle + "</head><body><h1>" + HtmlEscape(title) + "</h1>" + body +
           "</body></html>";
}

// Header names are matched without regard to letter case. The first match wins, and a missing
// header gives empty text.
std::string ReceivedRequest::Header(const std::string &name) const {
    for (const auto &[k, v] : headers) {
        if (Lower(k) == Lower(name))
            return v;
    }
    return std::string();
}

} // namespace sandbox
