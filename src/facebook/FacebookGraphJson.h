#pragma once

// Member reads over Graph answers (nlohmann-json). A missing member is empty text, 0 or
// false; a member read as text is the string itself or, for a number, its digits, so an id
// sent as a number keeps every digit (integers stay 64-bit in the parser).

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace GraphJson {

using nlohmann::json;

// Graph answers nest a few levels; anything far deeper is no answer (and would recurse
// once per level when dumped).
inline constexpr int kMaxDepth = 256;

inline std::optional<json> Parse(const QByteArray &aText) {
    bool tooDeep = false;
    const json::parser_callback_t depthCheck = [&tooDeep](int depth, json::parse_event_t, json &) {
        if (depth > kMaxDepth)
            tooDeep = true;
        return !tooDeep;
    };
    json v = json::parse(aText.constData(), aText.constData() + aText.size(), depthCheck, false);
    if (tooDeep || v.is_discarded())
        return std::nullopt;
    return v;
}

inline const json *Member(const json &o, const char *aName) {
    if (!o.is_object())
        return nullptr;
    auto it = o.find(aName);
    return it == o.end() ? nullptr : &*it;
}

inline QString Text(const json &v) {
    if (v.is_string()) {
        const std::string &s = v.get_ref<const std::string &>();
        return QString::fromUtf8(s.data(), qsizetype(s.size()));
    }
    if (v.is_number_unsigned())
        return QString::number(v.get<quint64>());
    if (v.is_number_integer())
        return QString::number(v.get<qint64>());
    if (v.is_null())
        return QString();
    const std::string s = v.dump(-1, ' ', false, json::error_handler_t::replace);
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline QString Text(const json &o, const char *aName) {
    const json *v = Member(o, aName);
    return v ? Text(*v) : QString();
}

// A whole number: a JSON number or a decimal text ("1048576"); aDefault otherwise.
inline qint64 Int(const json &o, const char *aName, qint64 aDefault = 0) {
    const json *v = Member(o, aName);
    if (!v)
        return aDefault;
    if (v->is_number_unsigned()) {
        const quint64 u = v->get<quint64>();
        return u > quint64(INT64_MAX) ? INT64_MAX : qint64(u);
    }
    if (v->is_number_integer())
        return v->get<qint64>();
    if (v->is_number_float()) {
        const double d = v->get<double>();
        if (std::isnan(d))
            return aDefault;
        if (d >= 9.2e18)
            return INT64_MAX;
        if (d <= -9.2e18)
            return INT64_MIN;
        return qint64(d);
    }
    if (v->is_string()) {
        bool ok = false;
        const qint64 n = Text(*v).trimmed().toLongLong(&ok);
        return ok ? n : aDefault;
    }
    return aDefault;
}

inline bool Bool(const json &o, const char *aName) {
    const json *v = Member(o, aName);
    if (!v)
        return false;
    if (v->is_boolean())
        return v->get<bool>();
    if (v->is_number())
        return v->get<double>() != 0;
    if (v->is_string()) {
        const QString s = Text(*v).trimmed();
        return s.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0 ||
               s == QStringLiteral("1");
    }
    return false;
}

} // namespace GraphJson
