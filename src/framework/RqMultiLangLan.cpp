/*
 * Reads, edits and writes language tables in an INI-like line format. A table keeps two forms:
 * FData, the raw lines, and FIniData, parsed sections of key/value entries with case-insensitive
 * indexes. ApplyData parses lines into sections when FbToApply is set, and UpdateData rewrites
 * lines from sections when FbModified is set. Lookups and edits call ApplyData first, so loading
 * only stores lines and parsing waits for the first use. Values are stored escaped, with line
 * breaks as <BR> and outer spaces as <SP>. Files are written as Latin-1 or as UTF-8 with a byte
 * order mark, and are also read as UTF-16 when so marked.
 */
#include "framework/RqMultiLangLan.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace {

// Line end used inside decoded values and after every line of a written file.
const QString kCrLf = QStringLiteral("\r\n");

// Trims blanks and control characters (everything up to U+0020) at both ends,
// and nothing else: a no-break or ideographic space belongs to the text.
QString TrimLine(const QString &s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

// Sections that ClearAllForm keeps and SortData places first; compared without case.
bool IsReserved(const QString &name) {
    static const QStringList reserved = {QStringLiteral("Info"), QStringLiteral("AppRes"),
                                         QStringLiteral("SkinRes"), QStringLiteral("LibRes"),
                                         QStringLiteral("BasicRes")};
    return reserved.contains(name, Qt::CaseInsensitive);
}

bool LessNoCase(const QString &a, const QString &b) {
    return QString::compare(a, b, Qt::CaseInsensitive) < 0;
}

} // namespace

// what() joins the file name and the reason; both are also kept separately.
TRqLangFileError::TRqLangFileError(const QString &fileName, const QString &reason)
    : std::runtime_error(
          QString(QStringLiteral("Language file \"") + fileName + QStringLiteral("\": ") + reason)
              .toStdString()),
      FFileName(fileName), FReason(reason) {}

// Reverses EncodeLangText except for lone CR or LF: '<br>' and '<BR>' both become CRLF, and '<SP>'
// becomes a space.
QString DecodeLangText(const QString &text) {
    QString s = text;
    s.replace(QStringLiteral("<BR>"), kCrLf, Qt::CaseInsensitive);
    s.replace(QStringLiteral("<SP>"), QStringLiteral(" "), Qt::CaseInsensitive);
    return s;
}

QString EncodeLangText(const QString &text) {
    QString s = text;
    // CRLF is replaced first, so it becomes one <BR> rather than two; lone CR and LF follow.
    s.replace(kCrLf, QStringLiteral("<BR>"));
    s.replace(QLatin1Char('\r'), QStringLiteral("<BR>"));
    s.replace(QLatin1Char('\n'), QStringLiteral("<BR>"));
    // Reading trims every line, so outer blanks survive only as escapes.
    qsizetype lead = 0;
    while (lead < s.size() && s.at(lead) == QLatin1Char(' '))
        ++lead;
    // An all-blank value becomes nothing but escapes: three spaces give '<SP><SP><SP>', and an
    // empty value stays empty.
    if (lead == s.size())
        return QStringLiteral("<SP>").repeated(lead);
    qsizetype trail = 0;
    while (trail < s.size() && s.at(s.size() - 1 - trail) == QLatin1Char(' '))
        ++trail;
    if (lead == 0 && trail == 0)
        return s;
    // '  hi ' becomes '<SP><SP>hi<SP>'; inner spaces stay as they are.
    return QStringLiteral("<SP>").repeated(lead) + s.mid(lead, s.size() - lead - trail) +
           QStringLiteral("<SP>").repeated(trail);
}

// Splits at CR, LF or CRLF, each counted as one break. A final break adds no empty line, but two
// breaks in a row do: 'a\r\nb' and 'a\r\nb\r\n' give ['a','b'], 'a\n\n' gives ['a',''], and empty
// text gives an empty list.
QStringList SplitLangLines(const QString &text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << text.mid(start, i - start);
            if (c == QLatin1Char('\r') && i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
        ++i;
    }
    if (start < n)
        lines << text.mid(start);
    return lines;
}

// Only a byte order mark selects the encoding, and the mark is stripped: UTF-8, or UTF-16 in
// either byte order. Bytes without a mark are read as Latin-1, so an unmarked UTF-8 file reads as
// Latin-1 characters.
QString DecodeLangFileBytes(const QByteArray &bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        return dec(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringDecoder::Utf16BE);
        return dec(bytes.mid(2));
    }
    return QString::fromLatin1(bytes);
}

// Text that fits in Latin-1 is written as Latin-1 without a mark; anything else becomes UTF-8
// behind the mark that DecodeLangFileBytes recognizes.
QByteArray EncodeLangFileBytes(const QString &text) {
    const bool fits =
        std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    if (fits)
        return text.toLatin1();
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// ---------------------------------------------------------------------------

void TRqMultiLangLan::Section::Reindex() {
    KeyIndex.clear();
    Indexed = false;
}

// Returns the entry's index or -1; keyless entries never match.
qsizetype TRqMultiLangLan::Section::Find(const QString &key) const {
    // Most sections hold a handful of entries, where comparing is cheaper
    // than folding and hashing; the first entry of a key wins either way.
    constexpr qsizetype kSearchedEntryByEntry = 16;
    if (Entries.size() <= kSearchedEntryByEntry) {
        for (qsizetype i = 0; i < Entries.size(); ++i) {
            const Entry &e = Entries.at(i);
            if (e.HasKey && QString::compare(e.Key, key, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }
    if (!Indexed) {
        // Backwards, because insert replaces: the first entry of a key wins.
        KeyIndex.clear();
        for (qsizetype i = Entries.size() - 1; i >= 0; --i) {
            if (Entries.at(i).HasKey)
                KeyIndex.insert(Fold(Entries.at(i).Key), i);
        }
        Indexed = true;
    }
    const auto it = KeyIndex.constFind(Fold(key));
    return it == KeyIndex.cend() ? -1 : *it;
}

// Replaces the value of the first entry with that key and keeps its place; otherwise appends,
// updating the index only if one is built.
void TRqMultiLangLan::Section::Put(const QString &key, const QString &value) {
    const qsizetype at = Find(key);
    if (at >= 0) {
        Entries[at].Value = value;
        return;
    }
    Entries.append(Entry{key, value, true});
    if (Indexed)
        KeyIndex.insert(Fold(key), Entries.size() - 1);
}

TRqMultiLangLan::TRqMultiLangLan() = default;

// Key for the case-insensitive indexes: 'Main' gives 'main', and any non-ASCII character sends the
// whole string through full case folding.
QString TRqMultiLangLan::Fold(const QString &s) {
    // Names and keys are nearly always ASCII, where folding is lowering; the
    // general folding is several times slower and large tables fold often.
    bool upper = false;
    for (const QChar c : s) {
        if (c.unicode() >= 0x80)
            return s.toCaseFolded();
        upper = upper || (c.unicode() >= u'A' && c.unicode() <= u'Z');
    }
    if (!upper)
        return s;
    QString out = s;
    for (QChar &c : out)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    return out;
}

// 'okButton' and 'Caption' give 'okButton.Caption'; an empty component gives the bare property
// name, as Info and ResString keys use.
QString TRqMultiLangLan::KeyOf(const QString &strComp, const QString &strProp) {
    return strComp.isEmpty() ? strProp : strComp + QLatin1Char('.') + strProp;
}

// The pointer is into FIniData, so any change to the section list makes it invalid.
TRqMultiLangLan::Section *TRqMultiLangLan::FindSection(const QString &name) {
    const auto it = FSectionIndex.constFind(Fold(name));
    return it == FSectionIndex.cend() ? nullptr : &FIniData[*it];
}

void TRqMultiLangLan::ReindexSections() {
    FSectionIndex.clear();
    // Walked backwards so that, when sections repeat a name, the index keeps the first one.
    for (qsizetype i = FIniData.size() - 1; i >= 0; --i)
        FSectionIndex.insert(Fold(FIniData.at(i).Name), i);
}

// Throws TRqLangFileError for a missing path, a folder, or a failure to open or read; the table
// changes only after the whole file has been read.
void TRqMultiLangLan::LoadFromFile(const QString &fileName) {
    const QFileInfo info(fileName);
    if (!info.exists())
        throw TRqLangFileError(fileName, QStringLiteral("the file does not exist"));
    if (info.isDir())
        throw TRqLangFileError(fileName, QStringLiteral("it is a folder, not a file"));
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw TRqLangFileError(fileName, f.errorString());
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw TRqLangFileError(fileName, f.errorString());
    LoadFromString(DecodeLangFileBytes(bytes));
}

// Stores the lines and parses them at once.
void TRqMultiLangLan::LoadFromString(const QString &text) {
    FData = SplitLangLines(text);
    FbToApply = true;
    ApplyData();
}

QString TRqMultiLangLan::ToString() const {
    // Counts each line plus its CRLF, so the reserve avoids regrowing.
    qsizetype size = 0;
    for (const QString &line : FData)
        size += line.size() + 2;
    QString out;
    out.reserve(size);
    for (const QString &line : FData)
        out += line + kCrLf;
    return out;
}

// Sorts the table in memory first, so the object itself stays sorted. QSaveFile writes to a
// temporary file and replaces the target only on commit; a failed write or commit throws and
// leaves the old file in place.
void TRqMultiLangLan::SaveToFile(const QString &fileName) {
    SortData();
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly))
        throw TRqLangFileError(fileName, f.errorString());
    const QByteArray bytes = EncodeLangFileBytes(ToString());
    if (f.write(bytes) != bytes.size() || !f.commit())
        throw TRqLangFileError(fileName, f.errorString());
}

// Copies only the lines, which dest then parses; section edits not yet turned into lines by
// UpdateData are not copied.
void TRqMultiLangLan::AssignTo(TRqMultiLangLan *dest) const {
    if (!dest || dest == this)
        return;
    dest->FData = FData;
    dest->FbToApply = true;
    dest->ApplyData();
}

void TRqMultiLangLan::ClearAll() {
    FIniData.clear();
    FSectionIndex.clear();
    FData.clear();
    FbModified = false;
    FbToApply = false;
}

void TRqMultiLangLan::SetData(const QStringList &lines) {
    FData = lines;
    FbToApply = true;
    // Section changes not yet written to the lines are superseded by these
    // lines; an UpdateData before the next parse must not restore them.
    FbModified = false;
}

// Parses FData into FIniData only when FbToApply is set. Blank lines and ';' comments are dropped,
// so a rewrite from the sections loses them. '  Caption = Open ' becomes key 'Caption' with value
// 'Open', and a line without '=' is kept in its section as a keyless entry.
void TRqMultiLangLan::ApplyData() {
    if (!FbToApply)
        return;
    FIniData.clear();
    Section *current = nullptr;
    for (const QString &raw : std::as_const(FData)) {
        const QString line = TrimLine(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            // '[ Main ]' names a section 'Main'; a repeated name starts another section.
            FIniData.append(Section{TrimLine(line.mid(1, line.size() - 2)), {}, {}});
            current = &FIniData.last();
            continue;
        }
        if (!current)
            continue; // lines before the first section belong nowhere
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            current->Entries.append(Entry{line, QString(), false});
        else
            current->Entries.append(
                Entry{TrimLine(line.left(eq)), TrimLine(line.mid(eq + 1)), true});
    }
    // Key indexes are rebuilt on demand, the section index right away.
    for (Section &s : FIniData)
        s.Reindex();
    ReindexSections();
    FbToApply = false;
    FbModified = false;
}

// Rebuilds FData from the sections only when FbModified is set: each section as its header line,
// then its entries, then an empty line.
void TRqMultiLangLan::UpdateData() {
    if (!FbModified)
        return;
    FData.clear();
    for (const Section &s : std::as_const(FIniData)) {
        FData << QLatin1Char('[') + s.Name + QLatin1Char(']');
        for (const Entry &e : s.Entries)
            FData << e.Line();
        FData << QString();
    }
    FbModified = false;
    FbToApply = false;
}

bool TRqMultiLangLan::GetProp(const QString &strForm, const QString &strComp,
                              const QString &strProp, QString &strValue) {
    // Parses pending lines first. Section and key are matched without case, the first entry of a
    // key wins, and the value comes back unescaped.
    ApplyData();
    const Section *s = FindSection(strForm);
    if (!s)
        return false;
    const qsizetype at = s->Find(KeyOf(strComp, strProp));
    if (at < 0)
        return false;
    strValue = DecodeLangText(s->Entries.at(at).Value);
    return true;
}

// Creates the section at the end when it is missing, stores the value escaped, and rewrites the
// lines at once.
void TRqMultiLangLan::SetProp(const QString &strForm, const QString &strComp,
                              const QString &strProp, const QString &strValue) {
    ApplyData();
    Section *s = FindSection(strForm);
    if (!s) {
        FIniData.append(Section{strForm, {}, {}});
        FSectionIndex.insert(Fold(strForm), FIniData.size() - 1);
        s = &FIniData.last();
    }
    s->Put(KeyOf(strComp, strProp), EncodeLangText(strValue));
    FbModified = true;
    UpdateData();
}

// Removes only the first section of that name, and leaves FData stale until the next UpdateData.
void TRqMultiLangLan::ClearForm(const QString &strForm) {
    ApplyData();
    const auto it = FSectionIndex.constFind(Fold(strForm));
    if (it == FSectionIndex.cend())
        return;
    FIniData.removeAt(*it);
    // Removing a section shifts the ones after it, so the index is rebuilt.
    ReindexSections();
    FbModified = true;
}

void TRqMultiLangLan::ClearAllForm() {
    ApplyData();
    // Keeps only the reserved sections.
    FIniData.removeIf([](const Section &s) { return !IsReserved(s.Name); });
    ReindexSections();
    FbModified = true;
    UpdateData();
}

// Appends key=value lines, one per key ignoring case, in first-seen order, with the last non-empty
// value winning. An empty value removes the key, and a later value adds it again at the end: a=1,
// b=2, a=, a=3 gives b=2 then a=3.
void TRqMultiLangLan::GetSectionStrings(const QString &strSection, QStringList &sl) {
    ApplyData();
    const Section *s = FindSection(strSection);
    if (!s)
        return;
    // Keys are found through an index, so a large section stays linear; a
    // removed entry leaves a hole (an empty key) that is skipped at the end.
    QList<std::pair<QString, QString>> values;
    QHash<QString, qsizetype> index; // folded key -> entry in values
    for (const Entry &e : s->Entries) {
        if (!e.HasKey)
            continue;
        const QString value = DecodeLangText(e.Value);
        const QString folded = Fold(e.Key);
        const auto it = index.constFind(folded);
        if (value.isEmpty()) {
            if (it != index.cend()) {
                values[*it].first.clear();
                index.erase(it);
            }
        } else if (it != index.cend()) {
            values[*it].second = value;
        } else {
            index.insert(folded, values.size());
            values.append({e.Key, value});
        }
    }
    for (const auto &[key, value] : std::as_const(values))
        if (!key.isEmpty())
            sl << key + QLatin1Char('=') + value;
}

// Reorders the table for saving: reserved sections come first in a fixed order and the rest are
// sorted without case. Only the first section of each name is kept, and empty sections are
// dropped.
void TRqMultiLangLan::SortData() {
    ApplyData();
    // Section names in table order, one per name, sorted without case.
    QStringList names;
    QSet<QString> seenNames;
    for (const Section &s : std::as_const(FIniData)) {
        if (IsReserved(s.Name))
            continue;
        QString folded = Fold(s.Name);
        if (!seenNames.contains(folded)) {
            seenNames.insert(std::move(folded));
            names << s.Name;
        }
    }
    std::stable_sort(names.begin(), names.end(), LessNoCase);
    // Reserved sections lead in this order; each is skipped when absent or empty.
    const QStringList front = {QStringLiteral("Info"), QStringLiteral("BasicRes"),
                               QStringLiteral("SkinRes"), QStringLiteral("LibRes"),
                               QStringLiteral("AppRes")};
    names = front + names;

    QList<Section> sorted;
    for (const QString &name : std::as_const(names)) {
        const Section *src = FindSection(name);
        if (!src || src->Entries.isEmpty())
            continue;
        // Each entry's line is made once, not on every comparison.
        QList<std::pair<QString, qsizetype>> order;
        order.reserve(src->Entries.size());
        for (qsizetype i = 0; i < src->Entries.size(); ++i)
            order.append({src->Entries.at(i).Line(), i});
        // Info keeps its entries in file order; every other section is sorted by whole line,
        // without case.
        if (QString::compare(name, QStringLiteral("Info"), Qt::CaseInsensitive) != 0) {
            std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
                return LessNoCase(a.first, b.first);
            });
        }
        Section out{name, {}, {}};
        out.Entries.reserve(order.size());
        QSet<QString> seenLines; // lines without "=", kept once each
        for (const auto &[line, i] : std::as_const(order)) {
            const Entry &e = src->Entries.at(i);
            if (e.HasKey) {
                out.Put(e.Key, e.Value); // a repeated key keeps its place, takes the last value
            } else if (!seenLines.contains(e.Key)) {
                seenLines.insert(e.Key);
                out.Entries.append(e);
            }
        }
        sorted.append(std::move(out));
    }
    FIniData = sorted;
    ReindexSections();
    // Marks the lines stale and rewrites them from the sorted sections.
    FbModified = true;
    UpdateData();
}

// Names in table order, repeats included, after any pending lines are parsed.
QStringList TRqMultiLangLan::SectionNames() {
    ApplyData();
    QStringList names;
    for (const Section &s : std::as_const(FIniData))
        names << s.Name;
    return names;
}
