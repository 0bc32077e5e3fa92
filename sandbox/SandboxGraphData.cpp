// The people, Pages and albums of the Graph interface, their tokens, and the generated
// Pages and albums that paging tests ask for.

#include "SandboxPrivate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace sandbox {

namespace {

// Builds and queries the Graph half of the sandbox state: the seeded people, Pages and albums, the
// user and Page tokens, and Pages and albums made up on demand from counts. Stored records live
// under state["graph"]. Per-Page task and refusal overrides and the generated counts live in the
// separate graph member, and PageById layers them onto every lookup. Generated records are never
// stored: their ids encode owner and number, and lookups rebuild them only for numbers from 1 up
// to the current count. The public calls take the mutex before using the Impl helpers, which take
// no lock themselves.
const char *const kAllTasks[] = {"ANALYZE", "ADVERTISE", "MODERATE", "CREATE_CONTENT", "MANAGE"};

// Generated Pages: "9019" + the person's id (six digits) + the number (six digits), so
// that they are above 2^53 and can be told from the person and the number alone.
const char *const kGeneratedPagePrefix = "9019";
// Generated albums: the Page's id + "77" + the number (four digits).
const char *const kGeneratedAlbumMark = "77";

// Left-pads with zeros to the width and leaves longer numbers whole, so Padded(42, 6) gives
// "000042" and Padded(1234567, 6) stays "1234567".
std::string Padded(long long n, int width) {
    std::string s = std::to_string(n);
    return s.size() >= size_t(width) ? s : std::string(size_t(width) - s.size(), '0') + s;
}

// This is a 32-bit FNV-1a hash: each byte is XORed in and the hash is then multiplied, wrapping
// modulo 2^32. The same text always gives the same value, which PageTokenFor relies on.
uint32_t Fnv(const std::string &text) {
    uint32_t h = 2166136261u;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

// Always gives eight lowercase zero-padded hex digits, so token tails have a fixed length; 255
// becomes "000000ff".
std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// A missing or non-array value counts as an empty list, so a record without an "expired" list
// treats nothing as expired.
bool Contains(const json &list, const std::string &value) {
    if (!list.is_array())
        return false;
    return std::any_of(list.begin(), list.end(), [&](const json &v) { return v == value; });
}

} // namespace

// Makes a fresh Graph part of the state. The token counter starts at 0, so the first token
// IssueToken makes is numbered 1. The tasks and albums_refused values here are defaults that
// SetPageTasks and SetPageAlbumsRefused override without touching these records.
json FacebookSandbox::Impl::GraphSeed() {
    json g;
    g["counters"] = {{"photo", 10170000000000000LL}, {"post", 10180000000000000LL},
                     {"video", 10190000000000000LL}, {"album", 10160000000005000LL},
                     {"session", 7100000000LL},      {"token", 0}};
    // The REST accounts (Alice, Bob) are Graph people too; Carol exists only here.
    g["people"] = json::array({{{"id", "100003"},
                                {"email", "carol@example.com"},
                                {"name", "Carol Reed"},
                                {"first_name", "Carol"},
                                {"last_name", "Reed"},
                                {"token", "SBX.carol.5d21e0"}}});
    // Builds one stored Page record; manager holds a person id, which PagesOf and PageToken
    // compare with ids from GraphPeople.
    auto page = [](const char *id, const char *name, const char *manager, const char *category,
                   const char *categoryId, std::vector<std::string> tasks, bool albumsRefused) {
        return json{{"id", id},
                    {"name", name},
                    {"manager", manager},
                    {"category", category},
                    {"category_id", categoryId},
                    {"tasks", tasks},
                    {"albums_refused", albumsRefused}};
    };
    g["pages"] = json::array({
        page("10160000000000101", "Harbour Photo Club", "100001", "Photographer", "181475575221097",
             {"ANALYZE", "ADVERTISE", "MODERATE", "CREATE_CONTENT", "MANAGE"}, false),
        page("10160000000000202", "Lighthouse Bakery", "100001", "Bakery", "197048876974331",
             {"ANALYZE", "ADVERTISE", "MODERATE", "CREATE_CONTENT"}, true),
        // Bob may look but not publish.
        page("10160000000000303", "Marsh Birdwatch", "100002", "Community", "2612",
             {"ANALYZE", "ADVERTISE", "MODERATE"}, false),
    });
    // Builds one stored album with updated_time equal to created_time. An empty cover string
    // leaves the "cover" key out entirely, as for the album with nothing seeded.
    auto album = [](const char *id, const char *pageId, const char *name, const char *type,
                    bool canUpload, int seeded, const char *cover, const char *created) {
        json a = {{"id", id},
                  {"page", pageId},
                  {"name", name},
                  {"type", type},
                  {"can_upload", canUpload},
                  {"seeded", seeded},
                  {"created_time", created},
                  {"updated_time", created}};
        if (*cover)
            a["cover"] = cover;
        return a;
    };
    g["albums"] = json::array({
        album("10160000000001001", "10160000000000101", "Spring fair", "normal", true, 12,
              "10160000000002001", "2026-04-02T10:11:12+0000"),
        album("10160000000001002", "10160000000000101", "Harbour at night", "normal", true, 3,
              "10160000000002002", "2026-05-14T21:40:00+0000"),
        album("10160000000001003", "10160000000000101", "Profile pictures", "profile", false, 1,
              "10160000000002003", "2025-11-30T09:00:00+0000"),
        album("10160000000001004", "10160000000000101", "Cover photos", "cover", false, 1,
              "10160000000002004", "2025-11-30T09:05:00+0000"),
        album("10160000000001005", "10160000000000101", "Empty album", "normal", true, 0, "",
              "2026-09-01T12:00:00+0000"),
        album("10160000000001301", "10160000000000303", "Waders", "normal", true, 4,
              "10160000000002301", "2026-03-08T07:30:00+0000"),
    });
    g["tokens"] = json::object();      // user tokens handed out by the dialog
    g["page_tokens"] = json::object(); // Page token -> {page, user}
    // Tokens listed here still resolve in WhoIs but come back with expired set.
    g["expired"] = json::array();
    // Photos, videos and posts start empty; GraphFilePath looks up stored files in the photos and
    // videos lists.
    g["photos"] = json::array();
    g["videos"] = json::array();
    g["posts"] = json::array();
    return g;
}

// Replaces the graph part only when it is absent or not an object; an existing object is kept as
// it is.
void FacebookSandbox::Impl::EnsureGraphRecord() {
    // A record written before the Graph interface existed gets its part on load.
    if (!state.contains("graph") || !state["graph"].is_object())
        state["graph"] = GraphSeed();
}

// Accounts come first, then the Graph-only people, so when an id or email appears in both, the
// lookups below find the account.
std::vector<json> FacebookSandbox::Impl::GraphPeople() const {
    std::vector<json> out;
    for (const json &a : state["accounts"])
        out.push_back(a);
    if (state.contains("graph"))
        for (const json &p : state["graph"]["people"])
            out.push_back(p);
    return out;
}

// Returns a null json when no one matches; callers test for that with is_null.
json FacebookSandbox::Impl::GraphPersonById(const std::string &id) const {
    for (const json &p : GraphPeople()) {
        if (p["id"] == id)
            return p;
    }
    return json();
}

// Both sides go through Lower, so emails differing only in letter case name the same person.
json FacebookSandbox::Impl::GraphPersonByEmail(const std::string &email) const {
    for (const json &p : GraphPeople()) {
        if (Lower(p["email"].get<std::string>()) == Lower(email))
            return p;
    }
    return json();
}

// Stored Pages are searched first, and a later duplicate id wins. Only when none matches is the id
// read as a generated one: "9019", six digits of person id, then six of number. For example,
// "9019100001000003" gives person "100001" and number 3, valid only while that person's generated
// count is at least 3. The overrides are applied last, so they reach generated Pages too.
std::optional<json> FacebookSandbox::Impl::PageById(const std::string &id) const {
    std::optional<json> page;
    for (const json &p : state["graph"]["pages"]) {
        if (p["id"] == id)
            page = p;
    }
    const std::string prefix = kGeneratedPagePrefix;
    if (!page && id.size() == prefix.size() + 12 && id.compare(0, prefix.size(), prefix) == 0) {
        // stoll followed by to_string strips the zero padding, so "000042" matches a person stored
        // in generatedPages as "42".
        const std::string person = std::to_string(std::stoll(id.substr(prefix.size(), 6)));
        const long long n = std::stoll(id.substr(prefix.size() + 6));
        auto it = graph.generatedPages.find(person);
        if (it != graph.generatedPages.end() && n >= 1 && n <= it->second) {
            page = json{
                {"id", id},
                {"name", "Generated Page " + std::to_string(n)},
                {"manager", person},
                {"category", "Community"},
                {"category_id", "2612"},
                {"tasks", std::vector<std::string>(std::begin(kAllTasks), std::end(kAllTasks))},
                {"albums_refused", false},
                {"generated", true}};
        }
    }
    // Overrides are found by the Page's own id and replace the defaults in the returned copy only.
    if (page) {
        const std::string pid = (*page)["id"];
        if (auto t = graph.tasks.find(pid); t != graph.tasks.end())
            (*page)["tasks"] = t->second;
        if (auto r = graph.albumsRefused.find(pid); r != graph.albumsRefused.end())
            (*page)["albums_refused"] = r->second;
    }
    return page;
}

// Stored Pages go through PageById so their overrides show, and generated ones follow in number
// order. With a count of 2 for person "100001", the extra ids are "9019100001000001" and
// "9019100001000002", both within the count. A count of 0 adds none.
std::vector<json> FacebookSandbox::Impl::PagesOf(const std::string &personId) const {
    std::vector<json> out;
    for (const json &p : state["graph"]["pages"]) {
        if (p["manager"] == personId)
            out.push_back(*PageById(p["id"]));
    }
    if (auto it = graph.generatedPages.find(personId); it != graph.generatedPages.end()) {
        for (int n = 1; n <= it->second; ++n)
            out.push_back(
                *PageById(kGeneratedPagePrefix + Padded(std::stoll(personId), 6) + Padded(n, 6)));
    }
    return out;
}

// Stored albums come first, then generated ones numbered from 1 to the count. For Page
// "10160000000000101" and number 5, the generated id is "10160000000000101770005".
std::vector<json> FacebookSandbox::Impl::AlbumsOf(const std::string &pageId) const {
    std::vector<json> out;
    for (const json &a : state["graph"]["albums"]) {
        if (a["page"] == pageId)
            out.push_back(a);
    }
    if (auto it = graph.generatedAlbums.find(pageId); it != graph.generatedAlbums.end()) {
        for (int n = 1; n <= it->second; ++n)
            out.push_back(*GraphAlbumById(pageId + kGeneratedAlbumMark + Padded(n, 4)));
    }
    return out;
}

// Stored albums win. Otherwise the last six characters must start with "77": cutting them off
// gives the Page id and the last four give the number. So "10160000000000101770005" yields Page
// "10160000000000101" and number 5, accepted only if 5 is within that Page's generated count.
// seeded is the number mod 7, so generated album 7 has 0 and album 8 has 1.
std::optional<json> FacebookSandbox::Impl::GraphAlbumById(const std::string &id) const {
    for (const json &a : state["graph"]["albums"]) {
        if (a["id"] == id)
            return a;
    }
    if (id.size() <= 6 || id.compare(id.size() - 6, 2, kGeneratedAlbumMark) != 0)
        return std::nullopt;
    const std::string pageId = id.substr(0, id.size() - 6);
    const long long n = std::stoll(id.substr(id.size() - 4));
    auto it = graph.generatedAlbums.find(pageId);
    if (it == graph.generatedAlbums.end() || n < 1 || n > it->second)
        return std::nullopt;
    return json{{"id", id},
                {"page", pageId},
                {"name", "Generated album " + std::to_string(n)},
                {"type", "normal"},
                {"can_upload", true},
                {"seeded", int(n % 7)},
                {"created_time", "2026-06-01T08:00:00+0000"},
                {"updated_time", "2026-06-01T08:00:00+0000"},
                {"generated", true}};
}

// ---------------------------------------------------------------------------------------
// Tokens

namespace {

// Turns a json list into strings; anything that is not an array, such as null from a missing key,
// gives an empty vector.
std::vector<std::string> Strings(const json &list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const json &v : list)
            out.push_back(v.get<std::string>());
    return out;
}

} // namespace

// Every scope the dialog can grant; a seeded token has them all.
const std::vector<std::string> &GraphAllScopes() {
    // Built once on first use; WhoIs copies it into the result for every seeded person's token.
    static const std::vector<std::string> scopes = {"public_profile", "pages_show_list",
                                                    "pages_read_engagement", "pages_manage_posts",
                                                    "publish_video"};
    return scopes;
}

// Resolves a token in three tries: a seeded person's own token with every scope, then a token
// issued by IssueToken, then a Page token. If several people carry the same token, the last one
// wins. An empty token returns the GraphWho as default-constructed.
GraphWho FacebookSandbox::Impl::WhoIs(const std::string &token) {
    GraphWho who;
    if (token.empty())
        return who;
    const json &g = state["graph"];
    // Checked against the token exactly as given, so expiring a Page token affects only that Page
    // token.
    const bool expired = Contains(g["expired"], token);
    for (const json &p : GraphPeople()) {
        if (p.value("token", std::string()) == token) {
            who.valid = true;
            who.personId = p["id"];
            who.userToken = token;
            who.granted = GraphAllScopes();
        }
    }
    if (!who.valid && g["tokens"].contains(token)) {
        const json &t = g["tokens"][token];
        who.valid = true;
        who.personId = t["person"];
        who.userToken = token;
        who.granted = Strings(t["granted"]);
        who.declined = Strings(t["declined"]);
    }
    if (!who.valid && g["page_tokens"].contains(token)) {
        const json &t = g["page_tokens"][token];
        const std::string pageId = t["page"];
        // A Page token resolves through the user token that made it, taking person and scopes from
        // there. That call already sets expired for an expired user token, so expiring a user
        // token also expires every Page token made from it.
        who = WhoIs(t["user"].get<std::string>());
        who.pageId = pageId;
        // A Page that was taken away (a generated one, say) no longer answers to it.
        if (!PageById(pageId))
            who.valid = false;
    }
    // expired is raised only for a token that resolved; an unknown token in the expired list stays
    // invalid and not expired.
    who.expired = who.expired || (who.valid && expired);
    return who;
}

// Numbers each token from the counter and hashes person, number and the current clock into
// "SBXU.<person>.<8 hex digits>". The record is written into state but not saved here, so callers
// call Save afterwards.
std::string FacebookSandbox::Impl::IssueToken(const std::string &personId,
                                              const std::vector<std::string> &granted,
                                              const std::vector<std::string> &declined) {
    json &g = state["graph"];
    const long long n = g["counters"].value("token", 0LL) + 1;
    g["counters"]["token"] = n;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const std::string token =
        "SBXU." + personId + "." +
        Hex(Fnv(personId + ":" + std::to_string(n) + ":" + std::to_string(now.count())));
    g["tokens"][token] = {
        {"person", personId},
        {"granted", granted},
        {"declined", declined},
        {"issued", std::chrono::duration_cast<std::chrono::seconds>(now).count()}};
    return token;
}

std::string FacebookSandbox::Impl::PageTokenFor(const std::string &userToken,
                                                const std::string &pageId) {
    // The same user token and Page always give the same token, so repeat requests reuse one entry,
    // and only the first one writes and saves.
    const std::string token = "SBXP." + pageId + "." + Hex(Fnv(userToken + "|" + pageId));
    json &map = state["graph"]["page_tokens"];
    if (!map.contains(token)) {
        map[token] = {{"page", pageId}, {"user", userToken}};
        Save();
    }
    return token;
}

// ---------------------------------------------------------------------------------------
// Public calls

std::vector<GraphPage> FacebookSandbox::GraphPages(const std::string &aEmail) const {
    std::lock_guard lock(d->mutex);
    std::vector<GraphPage> out;
    // An unknown email gives an empty list.
    const json person = d->GraphPersonByEmail(aEmail);
    if (person.is_null())
        return out;
    for (const json &p : d->PagesOf(person["id"])) {
        GraphPage page;
        page.id = p["id"];
        page.name = p["name"];
        // manager is filled with the person's email, not the person id stored on the Page.
        page.manager = person["email"];
        page.tasks = Strings(p["tasks"]);
        page.albumsRefused = p["albums_refused"];
        out.push_back(page);
    }
    return out;
}

std::string FacebookSandbox::PageToken(const std::string &aUserToken,
                                       const std::string &aPageId) const {
    std::lock_guard lock(d->mutex);
    const GraphWho who = d->WhoIs(aUserToken);
    const std::optional<json> page = d->PageById(aPageId);
    // Returns an empty string when the token does not resolve, is itself a Page token, or belongs
    // to someone who does not manage the Page.
    if (!who.valid || !who.pageId.empty() || !page || (*page)["manager"] != who.personId)
        return std::string();
    return d->PageTokenFor(aUserToken, aPageId);
}

std::string FacebookSandbox::IssueGraphToken(const std::string &aEmail,
                                             const std::vector<std::string> &aScopes,
                                             const std::vector<std::string> &aDeclined) {
    std::lock_guard lock(d->mutex);
    const json person = d->GraphPersonByEmail(aEmail);
    if (person.is_null())
        return std::string();
    // Keeps the requested scopes minus the declined ones, in request order; the declined list is
    // recorded as given, even for scopes that were not requested.
    std::vector<std::string> granted;
    for (const std::string &s : aScopes) {
        if (std::find(aDeclined.begin(), aDeclined.end(), s) == aDeclined.end())
            granted.push_back(s);
    }
    const std::string token = d->IssueToken(person["id"], granted, aDeclined);
    d->Save();
    return token;
}

void FacebookSandbox::ExpireToken(const std::string &aToken) {
    std::lock_guard lock(d->mutex);
    json &expired = d->state["graph"]["expired"];
    // Expiring twice stores the token once and saves only the first time; any string is accepted,
    // known token or not.
    if (!Contains(expired, aToken)) {
        expired.push_back(aToken);
        d->Save();
    }
}

bool FacebookSandbox::SetPageTasks(const std::string &aPageId,
                                   const std::vector<std::string> &aTasks) {
    std::lock_guard lock(d->mutex);
    // Only an existing Page, stored or generated, gets an override. It is kept in graph rather
    // than state, and a later call replaces the whole task list.
    if (!d->PageById(aPageId))
        return false;
    d->graph.tasks[aPageId] = aTasks;
    return true;
}

bool FacebookSandbox::SetPageAlbumsRefused(const std::string &aPageId, bool aRefused) {
    std::lock_guard lock(d->mutex);
    // Same existence check as for tasks; the flag is kept in graph and shows through PageById and
    // GraphPages.
    if (!d->PageById(aPageId))
        return false;
    d->graph.albumsRefused[aPageId] = aRefused;
    return true;
}

void FacebookSandbox::SetGeneratedPages(const std::string &aEmail, int aCount) {
    std::lock_guard lock(d->mutex);
    const json person = d->GraphPersonByEmail(aEmail);
    if (person.is_null())
        return;
    // Clamped to 0..999999 so the number fits the six digits of a generated Page id; an unknown
    // email changes nothing.
    d->graph.generatedPages[person["id"]] = std::clamp(aCount, 0, 999999);
}

void FacebookSandbox::SetGeneratedAlbums(const std::string &aPageId, int aCount) {
    std::lock_guard lock(d->mutex);
    // Clamped to 0..9999 to fit the four-digit album number. The Page id is not checked, so a
    // count can be set for a Page before it exists.
    d->graph.generatedAlbums[aPageId] = std::clamp(aCount, 0, 9999);
}

std::string FacebookSandbox::GraphFilePath(const std::string &aId) const {
    std::lock_guard lock(d->mutex);
    // Looks in photos, then videos, for the first item with this id and joins its stored file name
    // to FilesDir; no match gives an empty string.
    for (const char *list : {"photos", "videos"}) {
        for (const json &item : d->state["graph"][list]) {
            if (item["id"] == aId)
                return (d->FilesDir() / item["file"].get<std::string>()).string();
        }
    }
    return std::string();
}

} // namespace sandbox
