/*
 * Text helpers for the HTTP components: percent-encoding of request paths and form values, header
 * lookup, Latin-1 conversion, and parsing of an http or https address into host, port and object.
 * HttpFormEncodeValues builds a form body from name=value entries through HttpSplitEntry and
 * HttpFormEncode. HttpFindSecrets gathers secret values from the address, from the body's
 * in-memory segments and from the password; HttpMaskSecrets then replaces those values, together
 * with any access_token parameter, with asterisks before text reaches a log. The only state kept
 * is function-local static patterns and hex tables.
 */
#include "net/DownloaderDefPrivate.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

// These are the bytes HttpFormEncode leaves as they are: ASCII letters, digits and the listed
// marks. Every other byte becomes %XX, or '+' for a space.
bool IsUnreserved(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '*':
    case '@':
    case '.':
    case '_':
    case '-':
    case '$':
    case '!':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}

// A host is refused if it is empty or holds a control byte, a space, DEL or any listed character
// that would end or change the authority part; non-ASCII characters pass.
bool ValidHostText(const QString &host) {
    if (host.isEmpty())
        return false;
    for (QChar ch : host) {
        const char16_t c = ch.unicode();
        if (c <= 0x20 || c == 0x7F)
            return false;
        if (QStringView(u"@?#\\\"<>%{}|^`/[]").contains(ch))
            return false;
    }
    return true;
}

// The text between the brackets may hold only hex digits, ':' and '.'; the structure of the
// address is not checked.
bool ValidIPv6Text(const QString &host) {
    if (host.isEmpty())
        return false;
    for (QChar ch : host) {
        const char16_t c = ch.unicode();
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.')
            return false;
    }
    return true;
}

} // namespace

namespace HttpPrivate {

// Works on UTF-8 bytes: 'é' (C3 A9) becomes "%C3%A9" and a space becomes "%20". '%', '?' and '#'
// stay as they are, so an address that is already escaped is not escaped twice.
QByteArray EncodeObjectPath(const QString &object) {
    const QByteArray utf8 = object.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    static const char hex[] = "0123456789ABCDEF";
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Lines with no colon, or with a colon first, are skipped. The part before the colon is trimmed
// and lower-cased, so name must already be lower case. The value is read as Latin-1.
QString HeaderValue(const QList<QByteArray> &lines, const QByteArray &name, bool *found) {
    *found = false;
    for (const QByteArray &line : lines) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().toLower() != name)
            continue;
        *found = true;
        return QString::fromLatin1(line.mid(colon + 1).trimmed());
    }
    return QString();
}

// Whole seconds print without a fraction, so 60000 gives "60 s". Other values use three
// significant digits: 500 gives "0.5 s" and 1250 gives "1.25 s".
QString SecondsText(int ms) {
    if (ms % 1000 == 0)
        return QString::number(ms / 1000) + QStringLiteral(" s");
    return QString::number(ms / 1000.0, 'g', 3) + QStringLiteral(" s");
}

} // namespace HttpPrivate

// Characters beyond Latin-1 have no byte of their own here and do not come through unchanged.
QByteArray HttpToAnsi(const QString &text) {
    return text.toLatin1();
}

QString HttpFromAnsi(const QByteArray &bytes) {
    return QString::fromLatin1(bytes);
}

// Example: "a b&c" gives "a+b%26c". Each input byte becomes at most three output bytes, hence the
// reserve.
QByteArray HttpFormEncode(const QByteArray &bytes) {
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Splits at the first '=': "q=a=b" gives name "q" and value "a=b". With no '=' the whole entry is
// the name and the value is empty.
void HttpSplitEntry(const QString &entry, QString &name, QString &value) {
    const qsizetype eq = entry.indexOf(u'=');
    if (eq < 0) {
        name = entry;
        value.clear();
    } else {
        name = entry.left(eq);
        value = entry.mid(eq + 1);
    }
}

// Only the value is form-encoded; the name goes out as its raw Latin-1 bytes. For example {"a=1
// 2", "b"} gives "a=1+2&b=".
QByteArray HttpFormEncodeValues(const QStringList &slValues) {
    QByteArray out;
    bool first = true;
    for (const QString &entry : slValues) {
        QString name, value;
        HttpSplitEntry(entry, name, value);
        if (!first)
            out += '&';
        first = false;
        out += HttpToAnsi(name);
        out += '=';
        out += HttpFormEncode(HttpToAnsi(value));
    }
    return out;
}

// Keeps the parameter name through the \1 back-reference and hides its value up to the next '&',
// '#', white space or quote, in any letter case.
QString HttpMaskSecrets(const QString &text) {
    static const QRegularExpression re(QStringLiteral("(access_token=)[^&#\\s\"']*"),
                                       QRegularExpression::CaseInsensitiveOption);
    QString out = text;
    out.replace(re, QStringLiteral("\\1********"));
    return out;
}

// Only a parse that gets to its end sets Valid; each early return leaves r as it stood at that
// point.
THttpParsedURL HttpParseURL(const QString &url) {
    THttpParsedURL r;
    QString rest = url;
    if (rest.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive)) {
        rest.remove(0, 7);
        r.HttpSSL = false;
    }
    if (rest.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive)) {
        rest.remove(0, 8);
        r.HttpSSL = true;
    }
    // The scheme's default port, which only an explicit port replaces below.
    r.Port = r.HttpSSL ? 443 : 80;
    const qsizetype p = rest.indexOf(u'/');
    QString host;
    if (p < 0) {
        // No "/" after the host: the host comes out empty and the request fails.
        r.Object = rest;
        r.Valid = false;
        return r;
    }
    host = rest.left(p);
    r.Object = rest.mid(p);

    QString portText;
    bool hasPort = false;
    // A bracketed IPv6 host: "[::1]:8080" gives Host "[::1]" with the brackets put back and port
    // text "8080". Anything after ']' other than ':' is refused.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return r;
        const QString after = host.mid(close + 1);
        r.Host = host.mid(1, close - 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                return r;
            hasPort = true;
            portText = after.mid(1);
        }
        if (!ValidIPv6Text(r.Host))
            return r;
        r.Host = u'[' + r.Host + u']';
    } else {
        // The last colon starts the port, so "example.com:8080" gives host "example.com" and port
        // text "8080".
        const qsizetype colon = host.lastIndexOf(u':');
        if (colon >= 0) {
            hasPort = true;
            portText = host.mid(colon + 1);
            host = host.left(colon);
        }
        r.Host = host;
        if (!ValidHostText(r.Host))
            return r;
    }
    // The digit test and the range 1 to 65535 together refuse an empty port, a sign and 0;
    // "example.com:" is invalid.
    if (hasPort) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        const bool digits =
            !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                               [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!ok || !digits || port < 1 || port > 65535)
            return r;
        r.Port = port;
        r.ExplicitPort = true;
    }
    r.Valid = true;
    return r;
}

namespace {

// Each secret is kept both as written and form-decoded ('+' to space, percent escapes decoded), so
// either spelling is masked in a log. Values shorter than four characters and duplicates are
// dropped.
void AddSecret(QStringList &out, const QString &value) {
    for (const QString &v :
         {value, QUrl::fromPercentEncoding(QString(value).replace(u'+', u' ').toLatin1())}) {
        if (v.size() >= 4 && !out.contains(v))
            out << v;
    }
}

} // namespace

// Segments that name a file are not read; only in-memory bytes are searched. The search looks for
// access_token= parameters and for a multipart part named access_token, whose value is the first
// line after the part's headers.
QStringList HttpFindSecrets(const QString &url, const THttpBody &body, const QString &password) {
    static const QRegularExpression param(QStringLiteral("access_token=([^&#\\s\"']*)"),
                                          QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression part(
        QStringLiteral("name=\"access_token\"\r\n(?:[^\r\n]+\r\n)*\r\n([^\r\n]*)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (auto it = param.globalMatch(url); it.hasNext();)
        AddSecret(out, it.next().captured(1));
    for (const THttpBody::Segment &s : body.Segments()) {
        if (!s.FilePath.isEmpty())
            continue;
        const QString text = HttpFromAnsi(s.Bytes);
        for (auto it = param.globalMatch(text); it.hasNext();)
            AddSecret(out, it.next().captured(1));
        for (auto it = part.globalMatch(text); it.hasNext();) {
            const QString value = it.next().captured(1);
            AddSecret(out, value);
            AddSecret(out, QString::fromUtf8(HttpToAnsi(value))); // the part is UTF-8
        }
    }
    // The password is added as it stands, without the decoded variants and without the duplicate
    // check.
    if (password.size() >= 4)
        out << password;
    return out;
}

// The access_token pattern is applied first, then each listed secret is replaced wherever it
// occurs, so a token the pattern cannot see, such as a multipart value, is masked too.
QString HttpMaskSecrets(const QString &text, const QStringList &secrets) {
    QString out = HttpMaskSecrets(text);
    for (const QString &secret : secrets)
        out.replace(secret, QStringLiteral("********"));
    return out;
}
