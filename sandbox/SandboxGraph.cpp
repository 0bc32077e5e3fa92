// The Graph interface.

#include "SandboxPrivate.h"

#include <cstring>

namespace sandbox {

// Answers the unversioned Graph calls. Query parameters, then multipart parts, then a URL-encoded
// body are merged into one field map, with later sources overriding earlier ones. It then serves
// "me", "me/albums", posts to "me/feed" and "<who>/picture", and gives 404 with code 803 for
// anything else.
void FacebookSandbox::Impl::Graph(const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader *reader) {
    const Body body = ReadBody(req, reader);
    Record(req, body);
    // An unfinished body gets a bare 400, but Record has already logged it.
    if (!body.complete) {
        res.status = 400;
        return;
    }

    std::map<std::string, std::string> fields;
    for (const auto &[k, v] : req.params)
        fields[k] = TextOf(v);
    for (const FormPart &p : body.parts)
        fields[p.name] = TextOf(p.value);
    // A multipart body was already split into parts, so only a plain body is parsed as URL-encoded
    // text.
    if (!body.multipart && !body.raw.empty()) {
        httplib::Params params;
        httplib::detail::parse_query_text(body.raw, params);
        for (const auto &[k, v] : params)
            fields[k] = TextOf(v);
    }
    // Removes as many characters as "/graph/" has, so "/graph/me/albums" leaves "me/albums".
    const std::string path = req.path.substr(std::strlen("/graph/"));
    // A true result ends the call here, before the lock and the token check.
    if (ApplyFault(path, res, true))
        return;

    // Held until return, so state reads, the feed push and Save() are not interleaved with other
    // handlers.
    std::lock_guard lock(mutex);
    json *account = AccountByToken(fields["access_token"]);
    const std::string suffix = "/picture";
    // For example, GET "123/picture" matches; "/picture" alone does not, because the path must be
    // longer than the suffix.
    const bool picture = req.method == "GET" && path.size() > suffix.size() &&
                         path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    // Pictures of a named account or album are public, as on Facebook; "me" needs a token.
    if (!account && !(picture && path.rfind("me/", 0) != 0)) {
        // Every branch below except a public picture can therefore rely on account being non-null.
        res.status = 400;
        res.set_content(GraphErrorJson(190, "Error validating access token"), kJsonType);
        return;
    }
    // Empty when no token matched, which only a public picture of an album or account reaches.
    const std::string owner = account ? (*account)["id"].get<std::string>() : std::string();
    if (path == "me" && req.method == "GET") {
        json me;
        for (const char *k : {"id", "name", "first_name", "last_name", "gender", "timezone",
                              "locale", "verified", "updated_time", "bio"}) {
            // Only keys the stored account has are copied, so absent ones are left out rather than
            // null.
            if (account->contains(k))
                me[k] = (*account)[k];
        }
        me["link"] = Base() + "profile.php?id=" + owner;
        res.set_content(Dump(me), kJsonType);
        return;
    }
    if (path == "me/albums" && req.method == "GET") {
        json data = json::array();
        // Only albums whose "owner" equals the token's account id are listed.
        for (const json &a : state["albums"]) {
            if (a["owner"] != owner)
                continue;
            data.push_back({{"id", a["gid"]},
                            {"from", {{"name", (*account)["name"]}, {"id", owner}}},
                            {"name", a["name"]},
                            {"link", AlbumLink(a)},
                            {"privacy", a["visible"]},
                            {"count", AlbumSize(a)},
                            {"created_time", "2010-11-02T09:14:00+0000"}});
        }
        res.set_content(Dump(json{{"data", data}}), kJsonType);
        return;
    }
    if (path == "me/feed" && req.method == "POST") {
        // The post id joins the owner and a fresh counter value, e.g. owner "100" gives "100_<n>".
        const std::string id = owner + "_" + NextId("post");
        json post = {{"id", id}, {"owner", owner}};
        // fields[k] inserts an empty string for an unsent key, so every listed key is stored,
        // possibly empty.
        for (const char *k : {"message", "link", "picture", "name", "caption", "description",
                              "actions", "privacy", "targeting"})
            post[k] = fields[k];
        // The copy is restored if Save() fails, so memory never keeps a post that was not
        // persisted.
        const json before = state;
        state["feed"].push_back(post);
        if (!Save()) {
            state = before;
            res.status = 500;
            res.set_content(GraphErrorJson(1, "The post could not be kept", "FacebookApiException"),
                            kJsonType);
            return;
        }
        res.set_content(Dump(json{{"id", id}}), kJsonType);
        return;
    }
    if (picture) {
        const std::string who = path.substr(0, path.size() - suffix.size());
        std::string jpeg;
        // "me" only reaches here with a token, since the earlier check requires one for "me/"
        // paths.
        if (who == "me") {
            jpeg = MakeJpeg((*account)["email"].get<std::string>());
        } else if (const json *album = AlbumByGid(who)) {
            const json &photos = (*album)["photos"];
            for (const json &p : state["photos"]) {
                // The album's first photo id is looked up among all photos; its stored file is
                // scaled to 180.
                if (!photos.empty() && p["pid"] == photos.front())
                    jpeg = ScaledJpeg(ReadFile(FilesDir() / p["file"].get<std::string>()), 180);
            }
            // No matching file: a picture is generated from the album name instead.
            if (jpeg.empty())
                jpeg = MakeJpeg((*album)["name"].get<std::string>(), 180);
        } else if (const json *other = AccountById(who)) {
            jpeg = MakeJpeg((*other)["email"].get<std::string>());
        }
        // Empty when the name matched no album or account.
        if (jpeg.empty()) {
            res.status = 404;
            res.set_content(GraphErrorJson(803, "Some of the aliases you requested do not exist"),
                            kJsonType);
            return;
        }
        res.set_content(jpeg, "image/jpeg");
        return;
    }
    // Reached by any other path or method, including a POST to anything but "me/feed".
    res.status = 404;
    res.set_content(GraphErrorJson(803, "Unknown path components: /" + path), kJsonType);
}

} // namespace sandbox
