// The REST endpoint and the video host.

#include "SandboxPrivate.h"

namespace sandbox {

// Runs one REST method for the account. Callers hold mutex. On success it sets ok and returns the
// answer value. On failure it clears ok and returns the ErrorJson text wrapped as a JSON string,
// which RestLocked sends unchanged.
json FacebookSandbox::Impl::RestCall(const std::string &method, json &account,
                                     const std::map<std::string, FormPart> &fields, bool &ok) {
    auto field = [&](const char *name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second.value;
    };
    // The owner id is kept as text; answers turn it into a number with std::stoll, which throws if
    // the id is not numeric text.
    const std::string owner = account["id"];
    ok = true;
    if (method == "photos.getAlbums") {
        json list = json::array();
        for (const json &a : state["albums"]) {
            if (a["owner"] != owner)
                continue;
            const json &photos = a["photos"];
            // cover_pid is the first received pid, or "0" for an empty album; created and modified
            // are fixed values, and object_id is the gid read as a number.
            list.push_back({{"aid", a["aid"]},
                            {"cover_pid", photos.empty() ? json("0") : photos.front()},
                            {"owner", std::stoll(owner)},
                            {"name", a["name"]},
                            {"created", 1288689240},
                            {"modified", 1288689240},
                            {"description", a["description"]},
                            {"location", a["location"]},
                            {"link", AlbumLink(a)},
                            {"size", AlbumSize(a)},
                            {"visible", a["visible"]},
                            {"can_upload", true},
                            {"object_id", std::stoull(a["gid"].get<std::string>())}});
        }
        return list;
    }
    if (method == "photos.createAlbum") {
        const std::string name = field("name");
        if (name.empty()) {
            ok = false;
            return json(ErrorJson(100, "Invalid parameter"));
        }
        const std::string n = NextId("album");
        // The gid is a fixed prefix followed by 1000000 plus the counter: for n = "7" it is
        // "10150146071000007". The aid is the owner id and counter joined by "_".
        json a = {{"aid", owner + "_" + n},
                  {"gid", "1015014607" + std::to_string(1000000 + std::stoll(n))},
                  {"owner", owner},
                  {"name", name},
                  {"visible", field("visible").empty() ? "everyone" : field("visible")},
                  {"seeded", 0},
                  {"location", field("location")},
                  {"description", field("description")},
                  {"photos", json::array()}};
        state["albums"].push_back(a);
        // If Save fails it sets saveFailed, and Rest restores the whole record taken before the
        // call, so this push_back is undone.
        Save();
        return {{"aid", a["aid"]},
                {"cover_pid", "0"},
                {"owner", std::stoll(owner)},
                {"name", a["name"]},
                {"created", 1288689240},
                {"description", a["description"]},
                {"location", a["location"]},
                {"link", AlbumLink(a)},
                {"size", 0},
                {"visible", a["visible"]},
                {"object_id", std::stoull(a["gid"].get<std::string>())}};
    }
    if (method == "photos.upload") {
        std::string aid = field("aid");
        json *album = nullptr;
        // Without an aid, the account's album named "Wall Photos" is used. The loop does not
        // break, so the last such album wins.
        if (aid.empty()) {
            for (json &a : state["albums"]) {
                if (a["owner"] == owner && a["name"] == "Wall Photos")
                    album = &a;
            }
        } else {
            album = AlbumByAid(aid);
        }
        // An aid owned by another account is refused with the same error as an unknown one.
        if (!album || (*album)["owner"] != owner) {
            ok = false;
            return json(ErrorJson(120, "Invalid album id"));
        }
        auto file = fields.find("filename");
        // The file must arrive as a part named "filename" with a file name and non-empty bytes; a
        // plain field of that name is refused.
        if (file == fields.end() || file->second.filename.empty() || file->second.value.empty()) {
            ok = false;
            return json(ErrorJson(324, "Requires upload file"));
        }
        if (AlbumSize(*album) >= kAlbumLimit) {
            ok = false;
            return json(ErrorJson(321, "Album is full"));
        }
        const std::string pid = owner + "_" + NextId("photo");
        // The extension comes from the client's base name, whichever separator it used, and
        // defaults to ".jpg".
        std::string ext = Extension(BaseName(file->second.filename));
        if (ext.empty())
            ext = ".jpg";
        const std::string stored = "photo_" + pid + ext;
        // The file is written before the record changes, so a failed write leaves state untouched.
        if (!WriteFileAtomic(FilesDir() / stored, file->second.value)) {
            // A photo that was not kept is not answered as uploaded.
            ok = false;
            return json(ErrorJson(1, "An unknown error occurred"));
        }
        (*album)["photos"].push_back(pid);
        json photo = {{"pid", pid},
                      {"aid", (*album)["aid"]},
                      {"owner", owner},
                      {"caption", field("caption")},
                      {"file", stored},
                      {"original_name", BaseName(file->second.filename)},
                      {"content_type", file->second.contentType},
                      {"bytes", file->second.value.size()}};
        state["photos"].push_back(photo);
        Save();
        const std::string src = Base() + "files/" + stored;
        // All three picture addresses point at the one stored file.
        return {{"pid", pid},
                {"aid", (*album)["aid"]},
                {"owner", std::stoll(owner)},
                {"src", src},
                {"src_big", src},
                {"src_small", src},
                {"link", Base() + "photo.php?pid=" + pid},
                {"caption", field("caption")},
                {"created", 1288689240}};
    }
    if (method == "links.post") {
        const std::string id = NextId("post");
        state["links"].push_back({{"id", id},
                                  {"owner", owner},
                                  {"url", field("url")},
                                  {"comment", field("comment")},
                                  {"image", field("image")}});
        Save();
        // The new post id is answered as a number.
        return json(std::stoll(id));
    }
    ok = false;
    return json(ErrorJson(3, "Unknown method"));
}

// Handles one REST request. It reads and logs the body, merges all parameters into fields, may
// inject a fault, then runs the method under mutex with a rollback if saving fails.
void FacebookSandbox::Impl::Rest(const httplib::Request &req, httplib::Response &res,
                                 const httplib::ContentReader *reader, bool videoHost) {
    const Body body = ReadBody(req, reader);
    // The request is logged before the completeness test, so calls cut short still show in the
    // log.
    Record(req, body);
    if (!body.complete) {
        res.status = 400;
        return;
    }

    // Later sources override earlier ones by name: query parameters first, then multipart parts,
    // then a form-encoded body.
    std::map<std::string, FormPart> fields;
    // Names, file names and content types come in the client's 8-bit code page, values
    // as UTF-8; the record keeps UTF-8 text only. A file part's bytes stay as they are.
    for (const auto &[k, v] : req.params)
        fields[k] = FormPart{k, "", "", TextOf(v)};
    // Each part is taken by value, so the conversions below leave body unchanged.
    for (FormPart p : body.parts) {
        p.filename = TextOf(p.filename);
        p.contentType = TextOf(p.contentType);
        if (p.filename.empty())
            p.value = TextOf(p.value);
        fields[p.name] = std::move(p);
    }
    // A non-multipart body is read as form-encoded text.
    if (!body.multipart && !body.raw.empty()) {
        httplib::Params params;
        httplib::detail::parse_query_text(body.raw, params);
        for (const auto &[k, v] : params)
            fields[k] = FormPart{k, "", "", TextOf(v)};
    }
    auto field = [&](const char *name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second.value;
    };
    const std::string method = field("method");
    // When ApplyFault reports a fault, the call ends here, before the lock, and state is never
    // touched.
    if (ApplyFault(method, res))
        return;

    std::lock_guard lock(mutex);
    // A call whose change cannot be saved is undone and answered as failed, so the
    // record in memory never runs ahead of the one on disk and later calls go on.
    const json before = state;
    saveFailed = false;
    RestLocked(method, fields, videoHost, res);
    if (saveFailed) {
        state = before;
        // REST failures are answered with status 200 and an error object in the body.
        res.status = 200;
        res.set_content(ErrorJson(1, "An unknown error occurred"), kJsonType);
    }
}

// Expects mutex held. It checks the access token first, then whether the method matches the host,
// and handles video.upload itself. Every other method goes to RestCall.
void FacebookSandbox::Impl::RestLocked(const std::string &method,
                                       const std::map<std::string, FormPart> &fields,
                                       bool videoHost, httplib::Response &res) {
    auto field = [&](const char *name) {
        auto it = fields.find(name);
        return it == fields.end() ? std::string() : it->second.value;
    };
    json *account = AccountByToken(field("access_token"));
    if (!account) {
        res.set_content(ErrorJson(190, "Invalid OAuth 2.0 Access Token"), kJsonType);
        return;
    }
    // The video host takes only video.upload, and the other host takes everything but it. Either
    // mismatch answers "Unknown method".
    if (videoHost != (method == "video.upload")) {
        res.set_content(ErrorJson(3, "Unknown method"), kJsonType);
        return;
    }
    if (method == "video.upload") {
        auto file = fields.find("filename");
        if (file == fields.end() || file->second.filename.empty() || file->second.value.empty()) {
            res.set_content(ErrorJson(352, "The video file is invalid"), kJsonType);
            return;
        }
        const std::string vid = NextId("video");
        std::string ext = Extension(BaseName(file->second.filename));
        if (ext.empty())
            ext = ".avi";
        const std::string stored = "video_" + vid + ext;
        if (!WriteFileAtomic(FilesDir() / stored, file->second.value)) {
            res.set_content(ErrorJson(1, "An unknown error occurred"), kJsonType);
            return;
        }
        state["videos"].push_back({{"vid", vid},
                                   {"owner", (*account)["id"]},
                                   {"title", field("title")},
                                   {"description", field("description")},
                                   {"file", stored},
                                   {"original_name", BaseName(file->second.filename)},
                                   {"content_type", file->second.contentType},
                                   {"bytes", file->second.value.size()}});
        // A failed save is undone by Rest, which then replaces this answer with an error.
        Save();
        const json answer = {{"vid", std::stoll(vid)},
                             {"title", field("title")},
                             {"description", field("description")},
                             {"link", Base() + "video.php?v=" + vid}};
        res.set_content(Dump(answer), kJsonType);
        return;
    }
    bool ok = true;
    const json answer = RestCall(method, *account, fields, ok);
    // On failure answer holds the error text as a JSON string; get<std::string> sends that text
    // itself rather than a quoted dump of it.
    res.set_content(ok ? Dump(answer) : answer.get<std::string>(), kJsonType);
}

} // namespace sandbox
