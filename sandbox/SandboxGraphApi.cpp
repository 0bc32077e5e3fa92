// The versioned Graph interface: routing, tokens and the common parts of its answers.

#include "SandboxPrivate.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace sandbox {

// The shared atomic counter advances by a fixed step per call, so concurrent calls start from
// different values. Eleven mixing rounds each pick one character with x % 62, giving an
// 11-character id.
std::string GraphTraceId() {
    static std::atomic<uint64_t> counter{0x5eed1234abcdULL};
    uint64_t x = counter.fetch_add(0x9e3779b97f4a7c15ULL);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string id;
    for (int i = 0; i < 11; ++i) {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        id += alphabet[x % 62];
    }
    return id;
}

// Returns only the top-level names of a fields expression. For example, "id,
// name,picture.type(large),albums{name,photos{id}}" gives id, name, picture and albums. A '.' ends
// a name, '{' or '(' ends it and raises depth, and commas inside nesting are ignored.
std::vector<std::string> GraphFieldNames(const std::string &fields) {
    std::vector<std::string> out;
    std::string name;
    int depth = 0;
    bool inName = true;
    // The appended comma flushes the last name, so "id" alone still yields one entry.
    for (char c : fields + ",") {
        if (c == '{' || c == '(') {
            ++depth;
            inName = false;
        } else if (c == '}' || c == ')') {
            --depth;
        } else if (c == '.' && depth == 0) {
            inName = false;
        } else if (c == ',' && depth == 0) {
            if (!name.empty())
                out.push_back(name);
            name.clear();
            inName = true;
        } else if (inName && depth == 0 && c != ' ') {
            name += c;
        }
    }
    return out;
}

static const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Padded standard Base64. For example, "ab" becomes "YWI=" and "a" becomes "YQ==".
std::string Base64(const std::string &text) {
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const uint32_t v =
            (uint8_t(text[i]) << 16) | (uint8_t(text[i + 1]) << 8) | uint8_t(text[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kB64[(v >> s) & 63];
    }
    // One or two bytes remain here; a third character is written only when two remain.
    if (i < text.size()) {
        uint32_t v = uint8_t(text[i]) << 16;
        if (i + 1 < text.size())
            v |= uint8_t(text[i + 1]) << 8;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += i + 1 < text.size() ? kB64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Unbase64(const std::string &text) {
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (char c : text) {
        const char *p = std::strchr(kB64, c);
        // strchr finds the terminator for '\0', so a NUL needs its own check.
        if (c == '=' || !p || !c)
            break;
        // Bits shifted out of the top of v are never read again; only the 8 bits below the
        // remaining count are.
        v = (v << 6) | uint32_t(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((v >> bits) & 0xff);
        }
    }
    return out;
}

namespace {

bool IsVideoHost(const std::string &host) {
    const std::string h = Lower(host.substr(0, host.rfind(':')));
    return h == "localhost";
}

// Closes the connection a request came on at once, while its body may still be arriving,
// as a network failure would. The server's own code closes the socket later.
void DropConnection(const httplib::Request &req) {
    // Lists the process's own open descriptors through Linux's /proc.
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    while (const dirent *e = ::readdir(dir)) {
        // "." and ".." parse as 0 and are skipped along with the standard streams.
        const int fd = std::atoi(e->d_name);
        if (fd <= 2)
            continue;
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local, plen = sizeof peer;
        // Keeps only connected IPv4 sockets; the directory's own descriptor fails getsockname and
        // is skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &len) != 0 ||
            local.sin_family != AF_INET ||
            ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &plen) != 0)
            continue;
        // The connection is identified by its local and remote port pair.
        if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
            linger l{1, 0}; // a reset, not an orderly end
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::closedir(dir);
}

// Names of the routes faults are armed for, as far as the path and method tell.
std::string RouteOf(const GraphCall &c, const std::string &nodeKind) {
    const auto &s = c.segments;
    const bool get = c.method == "GET";
    // Checks run in order, so GET "me" is caught here before the single-segment node case below.
    if (s.size() == 1 && s[0] == "me" && get)
        return "me";
    if (s.size() == 2 && s[0] == "me" && get && (s[1] == "permissions" || s[1] == "accounts"))
        return "me/" + s[1];
    if (s.size() == 2 && s[1] == "picture")
        return "picture";
    // For example, GET "123/albums" gives "albums" and POST "me/albums" gives "albums.create".
    if (s.size() == 2 && s[1] == "albums")
        return get ? "albums" : "albums.create";
    if (s.size() == 2 && s[1] == "photos" && !get)
        return "photos";
    if (s.size() == 2 && s[1] == "videos" && !get) {
        auto it = c.fields.find("upload_phase");
        // No phase yet gives an empty route, which the caller treats as undecided and retries once
        // more fields are known.
        if (it == c.fields.end())
            return std::string();
        return "videos." + it->second;
    }
    // A single-segment GET is named by the kind the caller found for the id, such as "photo" or
    // "post".
    if (s.size() == 1 && get)
        return nodeKind;
    return "node";
}

// Descriptor and path of the file the current upload part streams into; fd -1 means none is open.
struct FileSink {
    int fd = -1;
    std::string path;
};

} // namespace

void FacebookSandbox::Impl::RoutesGraph() {
    auto &s = server;
    // Matches an optional "graph/" mount, a "vN.N" version and the rest. The POST route passes the
    // reader, so the body is streamed during handling.
    s.Post(R"(/(graph/)?(v\d+\.\d+)/(.+))",
           [this](const httplib::Request &req, httplib::Response &res,
                  const httplib::ContentReader &reader) { GraphVersioned(req, res, &reader); });
    s.Get(R"(/(graph/)?(v\d+\.\d+)/(.+))",
          [this](const httplib::Request &req, httplib::Response &res) {
              GraphVersioned(req, res, nullptr);
          });
    // Pictures the picture addresses lead to.
    s.Get(R"(/pictures/(\d+)\.jpg)", [this](const httplib::Request &req, httplib::Response &res) {
        const std::string id = req.matches[1];
        // A missing or non-numeric "s" gives 0 from atoi, which the clamp turns into 16.
        const int size = std::clamp(std::atoi(req.get_param_value("s").c_str()), 16, 960);
        std::lock_guard lock(mutex);
        std::string jpeg;
        // An uploaded photo's stored file is preferred; with duplicate ids the last match wins.
        for (const json &p : state["graph"]["photos"]) {
            if (p["id"] == id)
                jpeg = ScaledJpeg(ReadFile(FilesDir() / p["file"].get<std::string>()), size);
        }
        if (jpeg.empty()) {
            std::string seed;
            // Seeds are tried in order: Page name, album name, person email, then an album cover
            // id, which gives "cover <album name>".
            if (const std::optional<json> page = PageById(id))
                seed = (*page)["name"];
            else if (const std::optional<json> album = GraphAlbumById(id))
                seed = (*album)["name"];
            else if (const json person = GraphPersonById(id); !person.is_null())
                seed = person["email"];
            else
                for (const json &a : state["graph"]["albums"])
                    if (a.value("cover", std::string()) == id)
                        seed = "cover " + a["name"].get<std::string>();
            if (seed.empty()) {
                // 404 with no body when the id is unknown.
                res.status = 404;
                return;
            }
            jpeg = MakeJpeg(seed, size);
        }
        res.set_content(jpeg, "image/jpeg");
    });
    // Pages the links of the answers lead to.
    auto item = [this](const std::string &id, httplib::Response &res) {
        std::lock_guard lock(mutex);
        const std::string html = GraphItemPage(id);
        if (html.empty()) {
            res.status = 404;
            res.set_content(Page("Not found", "<p>No such item.</p>"), kHtmlType);
        } else {
            res.set_content(html, kHtmlType);
        }
    };
    s.Get("/media/set/", [item](const httplib::Request &req, httplib::Response &res) {
        std::string set = req.get_param_value("set");
        // "a.123" is passed as "123"; a set without the prefix is passed unchanged.
        item(set.rfind("a.", 0) == 0 ? set.substr(2) : set, res);
    });
    s.Get("/permalink.php", [item](const httplib::Request &req, httplib::Response &res) {
        // For example, id=1 and story_fbid=2 look up item "1_2".
        item(req.get_param_value("id") + "_" + req.get_param_value("story_fbid"), res);
    });
    s.Get(R"(/(\d+)/videos/(\d+)/?)", [item](const httplib::Request &req, httplib::Response &res) {
        // Only the second number, the video id, picks the item.
        item(req.matches[2], res);
    });
    s.Get(R"(/(\d+)/?)", [item](const httplib::Request &req, httplib::Response &res) {
        item(req.matches[1], res);
    });
}

std::string FacebookSandbox::Impl::GraphPublicBase(const GraphCall &call) const {
    return "http://" + (call.host.empty() ? "127.0.0.1:" + std::to_string(port) : call.host) + "/";
}

// For example, id "42" and size 100 give ".../pictures/42.jpg?s=100", which the /pictures route
// serves.
std::string FacebookSandbox::Impl::PictureURL(const GraphCall &call, const std::string &id,
                                              int size) const {
    return GraphPublicBase(call) + "pictures/" + id + ".jpg?s=" + std::to_string(size);
}

void FacebookSandbox::Impl::GraphAnswer(httplib::Response &res, const json &body,
                                        const GraphCall &call) {
    // Status is set explicitly so it overrides any status set earlier in the call.
    res.status = 200;
    res.set_content(Dump(body), kJsonType);
}

// Replaces every "{method}" with the lowercased method, e.g. "post", and every "{id}" with the
// first path segment. Status defaults to 400, and the final message is repeated in the
// WWW-Authenticate header.
void FacebookSandbox::Impl::GraphError(httplib::Response &res, const GraphFault &fault,
                                       const GraphCall &call) {
    json body = GraphErrorBody(fault);
    std::string message = body["error"]["message"];
    for (const auto &[from, to] :
         {std::pair<std::string, std::string>{"{method}", Lower(call.method)},
          {"{id}", call.segments.empty() ? std::string() : call.segments.front()}}) {
        for (size_t at; (at = message.find(from)) != std::string::npos;)
            message.replace(at, from.size(), to);
    }
    body["error"]["message"] = message;
    res.status = fault.status ? fault.status : 400;
    res.set_header("WWW-Authenticate",
                   "OAuth \"Facebook Platform\" \"invalid_request\" \"" + message + "\"");
    res.set_content(Dump(body), kJsonType);
}

void FacebookSandbox::Impl::GraphErrorNamed(httplib::Response &res, const std::string &preset,
                                            const GraphCall &call, const std::string &message) {
    // Only the preset and message are set; the other fault members keep their defaults, so the
    // status becomes 400.
    GraphFault f;
    f.preset = preset;
    f.message = message;
    GraphError(res, f, call);
}

// Cuts one page from items by limit and cursor, and adds cursors and next or previous links. For
// example, ids a..e with limit 2 and after=Base64("b") give c and d, with both previous and next
// links.
json FacebookSandbox::Impl::Paged(const std::vector<json> &items, const GraphCall &call,
                                  int defaultLimit) const {
    long long limit = defaultLimit;
    if (auto it = call.fields.find("limit"); it != call.fields.end())
        limit = std::atoll(it->second.c_str());
    // Zero, negative or non-numeric limits become 1; anything above 100 becomes 100.
    limit = std::clamp(limit, 1LL, 100LL);
    size_t from = 0;
    if (auto it = call.fields.find("after"); it != call.fields.end()) {
        const std::string id = Unbase64(it->second);
        from = items.size(); // an unknown cursor is past the end
        for (size_t i = 0; i < items.size(); ++i) {
            // With duplicate ids, the last one decides the start.
            if (items[i]["id"] == id)
                from = i + 1;
        }
    } else if (auto b = call.fields.find("before"); b != call.fields.end()) {
        const std::string id = Unbase64(b->second);
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i]["id"] == id)
                from = i >= size_t(limit) ? i - size_t(limit) : 0;
        }
    }
    const size_t to = std::min(items.size(), from + size_t(limit));
    json data = json::array();
    for (size_t i = from; i < to; ++i)
        data.push_back(items[i]);
    json answer = {{"data", data}};
    // An empty page carries no paging object at all.
    if (data.empty())
        return answer;
    // The next and previous addresses repeat the call with the cursor replaced.
    auto address = [&](const char *cursorName, const std::string &cursor) {
        // Only query parameters are repeated; fields sent in the body are not carried into the
        // links.
        std::string url = GraphPublicBase(call) + call.mount + call.version + "/" + call.path + "?";
        bool hasLimit = false;
        for (const auto &[k, v] : call.query) {
            if (k == "after" || k == "before")
                continue;
            hasLimit = hasLimit || k == "limit";
            url += UrlEncode(k) + "=" + UrlEncode(v) + "&";
        }
        // The effective limit is written when the query had none, so the next page keeps the same
        // size.
        if (!hasLimit)
            url += "limit=" + std::to_string(limit) + "&";
        return url + cursorName + "=" + UrlEncode(cursor);
    };
    // Each item must have a string "id"; get<std::string> throws for any other type.
    const std::string before = Base64(data.front()["id"].get<std::string>());
    const std::string after = Base64(data.back()["id"].get<std::string>());
    answer["paging"] = {{"cursors", {{"before", before}, {"after", after}}}};
    if (from > 0)
        answer["paging"]["previous"] = address("before", before);
    if (to < items.size())
        answer["paging"]["next"] = address("after", after);
    return answer;
}

// Keeps the fields asked for (and "id"), or the given defaults when none were asked for.
json GraphOnly(const json &full, const GraphCall &call,
               std::initializer_list<const char *> defaults) {
    std::vector<std::string> names;
    // Only top-level names count, e.g. "picture.type(large)" selects "picture".
    if (auto it = call.fields.find("fields"); it != call.fields.end())
        names = GraphFieldNames(it->second);
    if (names.empty())
        names.assign(defaults.begin(), defaults.end());
    json out = json::object();
    for (const std::string &n : names) {
        if (full.contains(n))
            out[n] = full[n];
    }
    // "id" is always kept when present, even if it was not asked for; requested names the object
    // lacks are skipped.
    if (full.contains("id"))
        out["id"] = full["id"];
    return out;
}

// Size comes from "type", or from picture.type(...) inside "fields", which wins because it is read
// second. large gives 200, normal 100 and album 180, otherwise the fallback. width and height can
// only raise it, and the result is clamped to 16..960.
int GraphPictureSize(const GraphCall &call, int fallback) {
    std::string type;
    if (auto it = call.fields.find("type"); it != call.fields.end())
        type = it->second;
    if (auto it = call.fields.find("fields"); it != call.fields.end()) {
        const size_t at = it->second.find("picture.type(");
        if (at != std::string::npos)
            type = it->second.substr(at + 13, it->second.find(')', at) - at - 13);
    }
    int size = type == "large" ? 200 : type == "normal" ? 100 : type == "album" ? 180 : fallback;
    for (const char *k : {"width", "height"}) {
        if (auto it = call.fields.find(k); it != call.fields.end())
            size = std::max(size, std::atoi(it->second.c_str()));
    }
    return std::clamp(size, 16, 960);
}

// Builds the full Page object; callers trim it with GraphOnly. The picture is 50 unless the call
// asks for another size.
json FacebookSandbox::Impl::PageAnswer(const json &page, const GraphCall &call) const {
    const std::string id = page["id"];
    const int size = GraphPictureSize(call, 50);
    json full = {
        {"id", id},
        {"name", page["name"]},
        {"category", page["category"]},
        {"category_list", json::array({{{"id", page["category_id"]}, {"name", page["category"]}}})},
        {"tasks", page["tasks"]},
        {"link", GraphPublicBase(call) + id},
        {"picture",
         {{"data",
           {{"height", size},
            {"is_silhouette", false},
            {"url", PictureURL(call, id, size)},
            {"width", size}}}}}};
    return full;
}

json FacebookSandbox::Impl::AlbumAnswer(const json &album, const GraphCall &call) const {
    const std::string id = album["id"];
    // Counts uploaded photos whose "album" is this album's id.
    int received = 0;
    for (const json &p : state["graph"]["photos"])
        received += p.value("album", std::string()) == id;
    // For example, 3 seeded and 2 uploaded photos give 5 for both count and photo_count.
    const int count = album.value("seeded", 0) + received;
    json full = {{"id", id},
                 {"name", album["name"]},
                 {"count", count},
                 {"photo_count", count},
                 {"video_count", 0},
                 {"can_upload", album["can_upload"]},
                 {"type", album["type"]},
                 {"link", GraphPublicBase(call) + "media/set/?set=a." + id + "&type=3"},
                 {"created_time", album["created_time"]},
                 {"updated_time", album["updated_time"]}};
    if (album.contains("cover")) {
        // The coverAsId option decides whether the cover is a bare id or an object with "id".
        if (graph.options.coverAsId)
            full["cover_photo"] = album["cover"];
        else
            full["cover_photo"] = {{"id", album["cover"]}};
    }
    return GraphOnly(full, call, {"created_time", "name"});
}

// Allowed only when the token is this Page's own token, the Page has the CREATE_CONTENT task, and
// the token has pages_manage_posts. Otherwise it writes a "permission" error and returns false, so
// the caller must stop. An unknown Page has no tasks and always fails.
bool FacebookSandbox::Impl::CanPublish(const GraphCall &call, const std::string &pageId,
                                       httplib::Response &res) {
    const std::optional<json> page = PageById(pageId);
    const json tasks = page ? (*page)["tasks"] : json::array();
    const bool creates = std::find(tasks.begin(), tasks.end(), "CREATE_CONTENT") != tasks.end();
    const auto &g = call.who.granted;
    const bool posts = std::find(g.begin(), g.end(), "pages_manage_posts") != g.end();
    if (call.who.pageId == pageId && creates && posts)
        return true;
    GraphErrorNamed(res, "permission", call);
    return false;
}

void FacebookSandbox::Impl::GraphVersioned(const httplib::Request &req, httplib::Response &res,
                                           const httplib::ContentReader *reader) {
    GraphCall call;
    call.mount = req.matches[1];
    call.version = req.matches[2];
    call.path = req.matches[3];
    // Trailing slashes are removed, so "me/" is routed like "me".
    while (!call.path.empty() && call.path.back() == '/')
        call.path.pop_back();
    // The <= bound emits the piece after the last '/'. For example, "123/photos" gives "123" and
    // "photos", and an empty path gives one empty segment.
    for (size_t at = 0; at <= call.path.size();) {
        const size_t end = std::min(call.path.find('/', at), call.path.size());
        call.segments.push_back(call.path.substr(at, end - at));
        at = end + 1;
    }
    call.method = req.method;
    call.host = req.get_header_value("Host");
    call.videoHost = IsVideoHost(call.host);
    for (const auto &[k, v] : req.params) {
        // Kept both in order, for rebuilding paging links, and in the map, where body fields can
        // later override them.
        call.query.emplace_back(k, v);
        call.fields[k] = TextOf(v);
    }
    const std::string auth = req.get_header_value("Authorization");
    // A case-insensitive "OAuth " prefix carries the token; it wins over any access_token field.
    if (Lower(auth.substr(0, 6)) == "oauth ")
        call.token = auth.substr(6);

    GraphOptions options;
    {
        std::lock_guard lock(mutex);
        // A copy taken under the lock, so the body can be read without holding the mutex.
        options = graph.options;
    }
    res.set_header("facebook-api-version",
                   options.servedVersion.empty() ? call.version : options.servedVersion);
    res.set_header("x-fb-trace-id", GraphTraceId());
    res.set_header("x-fb-rev", "1019283746");

    // The route and its fault, as far as known before the body; a video call names its
    // phase in the body, so its fault is taken when the body's fields have arrived.
    std::string nodeKind = "node";
    // Later lists override earlier ones: photos, videos and posts, then album covers, then live
    // video sessions. The kind drops the plural's last letter, so an id in "posts" gives "post".
    if (call.segments.size() == 1 && call.method == "GET") {
        std::lock_guard lock(mutex);
        const std::string &id = call.segments[0];
        for (const char *list : {"photos", "videos", "posts"}) {
            for (const json &item : state["graph"][list]) {
                if (item["id"] == id)
                    nodeKind = std::string(list).substr(0, std::strlen(list) - 1);
            }
        }
        for (const json &a : state["graph"]["albums"])
            if (a.value("cover", std::string()) == id)
                nodeKind = "photo";
        for (const auto &[sid, session] : videoSessions)
            if (session.videoId == id)
                nodeKind = "video";
    }
    call.route = RouteOf(call, nodeKind);
    std::optional<GraphFault> fault;
    // An empty route leaves the fault undecided until the body's fields are known.
    if (!call.route.empty())
        fault = TakeGraphFault(call.route);

    // The body: values in memory, file parts to disk as they arrive.
    std::vector<GraphFilePart> files;
    std::vector<FormPart> values;
    std::string raw;
    bool complete = true;
    // Only the POST route passes a reader.
    if (reader) {
        // A missing Content-Length gives 0.
        const long long length = std::atoll(req.get_header_value("Content-Length").c_str());
        long long dropAt = -1;
        // Drops at the fault's explicit byte count, otherwise at the later of at and half the
        // length. For example, length 1000 armed at 0 gives 500; armed after 700 bytes gives 700.
        auto armDrop = [&](long long at) {
            if (fault && fault->kind == GraphFault::DropMidBody)
                dropAt = fault->dropAfter >= 0 ? fault->dropAfter : std::max(at, length / 2);
        };
        armDrop(0);
        long long received = 0;
        const auto started = std::chrono::steady_clock::now();
        bool dropped = false;
        // With a rate in bytes per second, it sleeps until the time those bytes would take, e.g.
        // 500 bytes at 1000 give 0.5 s after the start. Returning false stops the reader.
        auto pace = [&](size_t len) {
            received += (long long)len;
            const long long rate = throttle.load();
            if (rate > 0)
                std::this_thread::sleep_until(
                    started + std::chrono::microseconds(received * 1000000LL / rate));
            if (dropAt >= 0 && received >= dropAt && !dropped) {
                dropped = true;
                // An open video chunk is closed before the socket is cut.
                if (!files.empty())
                    CloseVideoChunk(files.back());
                DropConnection(req);
                return false;
            }
            return true;
        };
        FileSink sink;
        bool inFile = false;
        auto closeSink = [&] {
            if (sink.fd >= 0)
                ::close(sink.fd);
            // Resets the path and marks no descriptor open, so a second call closes nothing.
            sink = FileSink();
        };
        if (req.is_multipart_form_data()) {
            complete = (*reader)(
                [&](const httplib::MultipartFormData &head) {
                    closeSink();
                    // A part counts as a file when it has a filename or a content type.
                    inFile = !head.filename.empty() || !head.content_type.empty();
                    if (!inFile) {
                        values.push_back(FormPart{head.name, "", "", ""});
                        return true;
                    }
                    // The video phase, session and offset are known by now when they
                    // came before the file.
                    GraphCall sofar = call;
                    for (const FormPart &v : values)
                        sofar.fields[v.name] = TextOf(v.value);
                    if (call.route.empty()) {
                        call.route = RouteOf(sofar, nodeKind);
                        if (!call.route.empty()) {
                            fault = TakeGraphFault(call.route);
                            // Armed at the bytes already received, so a drop never falls behind
                            // the current position.
                            armDrop(received);
                        }
                    }
                    GraphFilePart f;
                    f.part = FormPart{head.name, TextOf(head.filename), head.content_type, ""};
                    f.part.length = 0;
                    if (files.empty() && call.route == "videos.transfer")
                        sink.fd = OpenVideoChunk(sofar, f);
                    std::string error;
                    const fs::path dir = FilesDir() / "incoming";
                    // A part given a session id by OpenVideoChunk skips this. Other files go to
                    // "incoming/part_<pid>_<serial>", created with mode 0600.
                    if (f.sessionId.empty() && MakePrivateDirs(dir, error)) {
                        static std::atomic<long long> serial{0};
                        f.part.savedTo = (dir / ("part_" + std::to_string(::getpid()) + "_" +
                                                 std::to_string(++serial)))
                                             .string();
                        sink.fd = ::open(f.part.savedTo.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                        sink.path = f.part.savedTo;
                    }
                    files.push_back(f);
                    return true;
                },
                [&](const char *data, size_t len) {
                    // Session parts are written in place at sessionStart plus the bytes so far,
                    // and must not pass sessionEnd. For example, start 1000 with 300 written and a
                    // 200-byte chunk writes at 1300 and fails if 1500 exceeds the end. Other parts
                    // are appended.
                    if (inFile) {
                        GraphFilePart &f = files.back();
                        const bool inPlace = !f.sessionId.empty();
                        const long long at = f.sessionStart + f.part.length;
                        if (sink.fd >= 0 &&
                            (inPlace ? at + (long long)len > f.sessionEnd ||
                                           ::pwrite(sink.fd, data, len, at) != ssize_t(len)
                                     : ::write(sink.fd, data, len) != ssize_t(len))) {
                            ::close(sink.fd);
                            sink.fd = -1;
                            // Cannot be kept: the call fails.
                            f.part.savedTo.clear();
                            f.sessionFailed = inPlace;
                        }
                        // The length keeps counting after a failure, so the log shows how much
                        // arrived.
                        f.part.length += (long long)len;
                    } else if (!values.empty() && values.back().value.size() < (1u << 20)) {
                        values.back().value.append(data, len);
                    }
                    return pace(len);
                });
            closeSink();
        } else {
            complete = (*reader)([&](const char *data, size_t len) {
                // Likewise, the raw body stops growing after 16 MiB.
                if (raw.size() < (16u << 20))
                    raw.append(data, len);
                return pace(len);
            });
        }
        // A connection this call dropped counts as incomplete even if the reader reported success.
        complete = complete && !dropped;
    }
    // Body values override query values of the same name.
    for (const FormPart &v : values)
        call.fields[v.name] = TextOf(v.value);
    if (!raw.empty() && !req.is_multipart_form_data()) {
        httplib::Params params;
        httplib::detail::parse_query_text(raw, params);
        for (const auto &[k, v] : params)
            call.fields[k] = TextOf(v);
    }
    // The access_token field is used only when no Authorization header gave a token.
    if (call.token.empty())
        call.token = call.fields["access_token"];

    // Closes video chunks, removes temporary files and logs the request with all its parts. Every
    // exit after the body has been read calls it.
    auto finish = [&] {
        // What the call did not keep is removed; the log keeps where the rest went.
        std::vector<FormPart> parts = values;
        for (GraphFilePart &f : files) {
            CloseVideoChunk(f);
            if (f.temporary && !f.part.savedTo.empty()) {
                std::error_code ec;
                fs::remove(f.part.savedTo, ec);
                f.part.savedTo.clear();
            }
            parts.push_back(f.part);
        }
        Record(req, raw, parts);
    };

    if (!complete) {
        // An incomplete body gets a bare 400 with no JSON.
        res.status = 400;
        finish();
        return;
    }
    if (call.route.empty()) {
        // Resolves routes whose phase came in a URL-encoded body or a value after the file.
        call.route = RouteOf(call, nodeKind);
        if (!call.route.empty())
            fault = TakeGraphFault(call.route);
    }
    if (call.videoHost && options.videoHostStatus) {
        res.status = options.videoHostStatus;
        // 404 gives "Not Found"; any other configured status gives "Gone".
        res.set_content(options.videoHostStatus == 404 ? "Not Found" : "Gone", "text/plain");
        finish();
        return;
    }

    {
        std::lock_guard lock(mutex);
        // The answer needs the lock because dispatch reads and changes state.
        GraphAnswerLocked(req, call, fault, files, res);
    }
    finish();
}

// The caller holds the mutex. An armed fault either replaces the answer or, as Answer, only
// supplies the usage headers. Otherwise dispatch runs, and state is rolled back if a save failed.
void FacebookSandbox::Impl::GraphAnswerLocked(const httplib::Request &req, GraphCall &call,
                                              const std::optional<GraphFault> &fault,
                                              std::vector<GraphFilePart> &files,
                                              httplib::Response &res) {
    call.who = WhoIs(call.token);
    const GraphUsage *usage = nullptr;
    if (fault) {
        switch (fault->kind) {
        case GraphFault::Drop:
            // Declares 64 bytes but the provider fails at once, so the response is cut off.
            res.set_content_provider(64, "text/javascript",
                                     [](size_t, size_t, httplib::DataSink &) { return false; });
            return;
        case GraphFault::DropMidBody:
            // The body was shorter than the point to drop at: drop now.
            for (const GraphFilePart &f : files)
                CloseVideoChunkLocked(f);
            DropConnection(req);
            res.status = 400;
            return;
        case GraphFault::Html:
            res.status = fault->status ? fault->status : 500;
            res.set_content(Page("Error", "<p>Sorry, something went wrong.</p>"), kHtmlType);
            UsageHeaders(res, call, &fault->usage);
            return;
        case GraphFault::Raw:
            res.status = fault->status ? fault->status : 200;
            res.set_content(fault->body, kJsonType);
            UsageHeaders(res, call, &fault->usage);
            return;
        case GraphFault::Error: {
            GraphFault f = *fault;
            // A failed video transfer gets offset data built for this call.
            if (call.route == "videos.transfer")
                f.errorData = InjectedOffsetError(call, f);
            GraphError(res, f, call);
            UsageHeaders(res, call, &fault->usage);
            return;
        }
        case GraphFault::Answer:
            usage = &fault->usage;
            break;
        }
    }
    // saveFailed is cleared before dispatch so only this call's save failure triggers the
    // rollback.
    const json before = state;
    saveFailed = false;
    GraphDispatch(call, files, res);
    if (saveFailed) {
        // A change the record could not keep is undone and refused.
        state = before;
        GraphFault f;
        f.preset = "unknown";
        f.status = 500;
        GraphError(res, f, call);
    }
    // usage stays null unless an Answer fault supplied one.
    UsageHeaders(res, call, usage);
}

void FacebookSandbox::Impl::GraphDispatch(GraphCall &call, std::vector<GraphFilePart> &files,
                                          httplib::Response &res) {
    const auto &s = call.segments;
    const bool get = call.method == "GET";
    // Pictures of Pages, albums and photos are public; the rest needs a live token.
    const bool publicPicture = get && s.size() == 2 && s[1] == "picture" && s[0] != "me";
    if (!publicPicture && (!call.who.valid || call.who.expired)) {
        GraphErrorNamed(res, "expired", call);
        return;
    }
    // Checked after the token rule, so a picture of "me" still needs a valid token.
    if (s.size() == 2 && s[1] == "picture" && get)
        return GraphPicture(call, res);
    if (s.size() == 1 && s[0] == "me" && get) {
        // A Page token answers with the Page, by default only its name.
        if (!call.who.pageId.empty()) {
            const std::optional<json> page = PageById(call.who.pageId);
            return GraphAnswer(res, GraphOnly(PageAnswer(*page, call), call, {"name"}), call);
        }
        json person = GraphPersonById(call.who.personId);
        const int size = GraphPictureSize(call, 50);
        json full = {{"id", person["id"]},
                     {"name", person["name"]},
                     {"first_name", person.value("first_name", "")},
                     {"last_name", person.value("last_name", "")},
                     {"picture",
                      {{"data",
                        {{"height", size},
                         {"is_silhouette", false},
                         {"url", PictureURL(call, person["id"], size)},
                         {"width", size}}}}}};
        return GraphAnswer(res, GraphOnly(full, call, {"name"}), call);
    }
    if (s.size() == 2 && s[0] == "me" && s[1] == "permissions" && get) {
        json data = json::array();
        bool profile = false;
        for (const std::string &p : call.who.granted)
            profile = profile || p == "public_profile";
        // public_profile is listed first as granted when the token lacks it. Granted and then
        // declined permissions follow in stored order.
        if (!profile)
            data.push_back({{"permission", "public_profile"}, {"status", "granted"}});
        for (const std::string &p : call.who.granted)
            data.push_back({{"permission", p}, {"status", "granted"}});
        for (const std::string &p : call.who.declined)
            data.push_back({{"permission", p}, {"status", "declined"}});
        return GraphAnswer(res, json{{"data", data}}, call);
    }
    if (s.size() == 2 && s[0] == "me" && s[1] == "accounts" && get) {
        // A Page token cannot list accounts.
        if (!call.who.pageId.empty())
            return GraphErrorNamed(res, "nonexisting_field", call,
                                   "(#100) Tried accessing nonexisting field (accounts) on node "
                                   "type (Page)");
        std::vector<json> items;
        const auto &g = call.who.granted;
        // Without pages_show_list the list is empty rather than an error. Each Page gets a Page
        // token made from the user token.
        if (std::find(g.begin(), g.end(), "pages_show_list") != g.end()) {
            for (const json &page : PagesOf(call.who.personId)) {
                json full = PageAnswer(page, call);
                full["access_token"] = PageTokenFor(call.who.userToken, page["id"]);
                items.push_back(GraphOnly(
                    full, call, {"access_token", "category", "category_list", "name", "tasks"}));
            }
        }
        json answer = Paged(items, call);
        if (call.fields["summary"] == "total_count" || call.fields["summary"] == "true")
            answer["summary"] = {{"total_count", items.size()}};
        return GraphAnswer(res, answer, call);
    }
    if (s.size() == 2 && s[1] == "albums") {
        // "me" means the token's own Page.
        const std::string pageId = s[0] == "me" ? call.who.pageId : s[0];
        const std::optional<json> page = PageById(pageId);
        if (!page)
            return GraphErrorNamed(res, "unsupported", call);
        if (!get)
            return GraphCreateAlbum(call, res);
        // Read with the Page's token or by the person who manages it.
        if (call.who.pageId != pageId &&
            !(call.who.pageId.empty() && (*page)["manager"] == call.who.personId))
            return GraphErrorNamed(res, "permission_10", call);
        // A Page flagged albums_refused answers as unsupported even to its manager.
        if ((*page)["albums_refused"].get<bool>())
            return GraphErrorNamed(res, "unsupported", call);
        std::vector<json> items;
        for (const json &album : AlbumsOf(pageId))
            items.push_back(AlbumAnswer(album, call));
        return GraphAnswer(res, Paged(items, call), call);
    }
    if (s.size() == 2 && s[1] == "photos" && !get)
        return GraphPhotos(call, files, res);
    if (s.size() == 2 && s[1] == "videos" && !get)
        return GraphVideos(call, files, res);
    if (s.size() == 1 && get)
        return GraphNode(call, res);
    // Other methods on a bare node are unsupported.
    if (s.size() == 1)
        return GraphErrorNamed(res, "unsupported", call);
    GraphFault f;
    f.preset = "unknown_path";
    // The text after the first '/' is reported, e.g. "me/foo" gives "Unknown path components:
    // /foo".
    f.message = "Unknown path components: /" + call.path.substr(call.path.find('/') + 1);
    GraphError(res, f, call);
}

void FacebookSandbox::Impl::GraphPicture(GraphCall &call, httplib::Response &res) {
    std::string id = call.segments[0];
    // "me" means the Page for a Page token, otherwise the person.
    if (id == "me")
        id = call.who.pageId.empty() ? call.who.personId : call.who.pageId;
    // Known ids are Pages, albums, people, uploaded photos and album cover ids.
    bool known = PageById(id) || GraphAlbumById(id) || !GraphPersonById(id).is_null();
    for (const json &p : state["graph"]["photos"])
        known = known || p["id"] == id;
    for (const json &a : state["graph"]["albums"])
        known = known || a.value("cover", std::string()) == id;
    if (!known)
        return GraphErrorNamed(res, "unsupported", call);
    // An album's picture is its cover.
    if (const std::optional<json> album = GraphAlbumById(id); album && album->contains("cover"))
        id = (*album)["cover"];
    const int size = GraphPictureSize(call, 50);
    const std::string url = PictureURL(call, id, size);
    // Only "0" or "false", in any case, return JSON; any other value or none redirects.
    const std::string redirect = Lower(call.fields["redirect"]);
    if (redirect == "0" || redirect == "false") {
        return GraphAnswer(
            res,
            json{{"data",
                  {{"height", size}, {"is_silhouette", false}, {"url", url}, {"width", size}}}},
            call);
    }
    res.status = 302;
    // The Location points at the /pictures route, which serves or generates the image.
    res.set_header("Location", url);
}

} // namespace sandbox
