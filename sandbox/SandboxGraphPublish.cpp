// Photos to Pages and albums, album creation, the nodes that answer for what was
// published, and the pages that show it.

#include "SandboxPrivate.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <ctime>

namespace sandbox {

namespace {

// Only "false" or "0", in any letter case, count as false. Any other text, an absent field
// included, counts as true, so a photo is published unless the caller says otherwise.
bool Falsy(const std::string &v) {
    const std::string l = Lower(v);
    return l == "false" || l == "0";
}

} // namespace

// The current time is formatted in UTC with a fixed "+0000" suffix. The result is 24 characters,
// which fits the 32-byte buffer.
std::string GraphNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+0000", &tm);
    return buf;
}

// Each counter name has its own sequence under state.graph.counters, and a counter not yet present
// starts from 0, so its first id is "1". Different counters share one number space: photo "3" and
// album "3" can both exist, which is why GraphNode's lookup order matters. The new value is only
// in memory until the caller's Save.
std::string NextGraphId(json &state, const char *counter) {
    json &counters = state["graph"]["counters"];
    const long long n = counters.value(counter, 0LL) + 1;
    counters[counter] = n;
    return std::to_string(n);
}

// Resolves the target to an album or a Page and checks rights and the album. It then takes one
// file part, checks that it decodes as an image, and moves it under FilesDir. Finally it records
// the photo, plus a post when published, saves, and answers with the new id.
void FacebookSandbox::Impl::GraphPhotos(GraphCall &call, std::vector<GraphFilePart> &files,
                                        httplib::Response &res) {
    const std::string target = call.segments[0] == "me" ? call.who.pageId : call.segments[0];
    std::string pageId = target, albumId;
    // An album id is tried before a Page id. When it matches, the photo goes into that album and
    // the Page is taken from the album record.
    if (const std::optional<json> album = GraphAlbumById(target)) {
        albumId = target;
        pageId = (*album)["page"];
    } else if (!PageById(target)) {
        return GraphErrorNamed(res, "unsupported", call);
    }
    if (!CanPublish(call, pageId, res))
        return;
    // The album is looked up again here, and its can_upload must be a boolean, as GraphCreateAlbum
    // stores it.
    if (!albumId.empty() && !(*GraphAlbumById(albumId))["can_upload"].get<bool>())
        return GraphErrorNamed(res, "unsupported", call, "(#120) Invalid album id");
    // Facebook takes whichever single file part arrives.
    GraphFilePart *file = nullptr;
    // The first part with a nonzero length wins. Empty parts are skipped and every later part is
    // ignored.
    for (GraphFilePart &f : files) {
        if (!file && f.part.length > 0)
            file = &f;
    }
    if (!file)
        return GraphErrorNamed(res, "no_file", call);
    // A part with bytes but no file on disk cannot be checked or kept, so the call fails with
    // status 500.
    if (file->part.savedTo.empty()) {
        GraphErrorNamed(res, "unknown", call);
        res.status = 500;
        return;
    }
    // The size limit is checked before decoding, so an oversized file is never handed to QImage.
    // Both a file that is too large and one that will not load give the same bad_image error.
    bool readable = file->part.length <= graph.options.photoLimit;
    if (readable) {
        QImage image;
        readable = image.load(QString::fromStdString(file->part.savedTo));
    }
    if (!readable)
        return GraphErrorNamed(res, "bad_image", call);

    // The id is taken before the rename. If a later step fails, the counter has still moved on in
    // memory, so ids can have gaps.
    const std::string id = NextGraphId(state, "photo");
    // The extension comes from the client's file name, and a missing or unusable one becomes
    // ".jpg". For example, "cat.PNG" with id 7 is stored as "gphoto_7.png", while "scan" becomes
    // "gphoto_7.jpg".
    std::string ext = Extension(BaseName(file->part.filename));
    if (ext.empty())
        ext = ".jpg";
    const std::string stored = "gphoto_" + id + ext;
    std::error_code ec;
    // The error_code overload makes a failed move return an error instead of throwing.
    fs::rename(file->part.savedTo, FilesDir() / stored, ec);
    if (ec) {
        GraphErrorNamed(res, "unknown", call);
        res.status = 500;
        return;
    }
    // The part now points at its file's new place under FilesDir and is no longer marked
    // temporary.
    file->part.savedTo = (FilesDir() / stored).string();
    file->temporary = false;

    const bool published = !Falsy(call.fields["published"]);
    json params = json::object();
    // Every field except access_token is kept as params, so the token is never written into state.
    for (const auto &[k, v] : call.fields) {
        if (k != "access_token")
            params[k] = v;
    }
    // Caption and alt text are read with operator[], so an absent field is stored as empty text.
    json photo = {{"id", id},
                  {"page", pageId},
                  {"album", albumId},
                  {"caption", call.fields["caption"]},
                  {"published", published},
                  {"alt_text_custom", call.fields["alt_text_custom"]},
                  {"params", params},
                  {"file", stored},
                  {"original_name", BaseName(file->part.filename)},
                  {"content_type", file->part.contentType},
                  {"bytes", file->part.length},
                  {"created_time", GraphNow()}};
    json answer = {{"id", id}};
    if (published) {
        // A post id is "<page>_<n>"; Page "42" with post counter 9 gives "42_9". GraphNode's
        // permalink uses the part after the first underscore.
        const std::string postId = pageId + "_" + NextGraphId(state, "post");
        photo["post_id"] = postId;
        state["graph"]["posts"].push_back({{"id", postId},
                                           {"page", pageId},
                                           {"photo", id},
                                           {"message", call.fields["caption"]},
                                           {"created_time", photo["created_time"]}});
        // A photo posted into an album still gets its post recorded. The post_id is returned for
        // it only when the albumPhotoPostId option is set.
        if (albumId.empty() || graph.options.albumPhotoPostId)
            answer["post_id"] = postId;
    }
    state["graph"]["photos"].push_back(photo);
    // If state cannot be saved, the file just moved under FilesDir is removed.
    if (!Save()) {
        std::error_code ignored;
        fs::remove(FilesDir() / stored, ignored);
        return;
    }
    GraphAnswer(res, answer, call);
}

// Album creation is off unless the albumCreation option is set. After that come the publish check
// and a required name. The message field becomes the description, a new album accepts uploads, and
// its created and updated times are the same instant.
void FacebookSandbox::Impl::GraphCreateAlbum(GraphCall &call, httplib::Response &res) {
    const std::string pageId = call.segments[0] == "me" ? call.who.pageId : call.segments[0];
    if (!graph.options.albumCreation)
        return GraphErrorNamed(res, "unsupported", call);
    if (!CanPublish(call, pageId, res))
        return;
    const std::string name = call.fields["name"];
    if (name.empty())
        return GraphErrorNamed(res, "nonexisting_field", call,
                               "(#100) The parameter name is required");
    const std::string id = NextGraphId(state, "album");
    const std::string now = GraphNow();
    state["graph"]["albums"].push_back({{"id", id},
                                        {"page", pageId},
                                        {"name", name},
                                        {"description", call.fields["message"]},
                                        {"type", "normal"},
                                        {"can_upload", true},
                                        {"seeded", 0},
                                        {"created_time", now},
                                        {"updated_time", now}});
    // The id is returned only once the album has been saved.
    if (Save())
        GraphAnswer(res, json{{"id", id}}, call);
}

// The id is looked up in a fixed order: photos, album covers, posts, videos, open video sessions,
// albums, Pages, then people. The first match answers. Because counters share numbers, an album
// whose id equals a photo's id is answered as that photo.
void FacebookSandbox::Impl::GraphNode(GraphCall &call, httplib::Response &res) {
    const std::string id = call.segments[0];
    const std::string base = GraphPublicBase(call);
    for (const json &p : state["graph"]["photos"]) {
        if (p["id"] != id)
            continue;
        // The set parameter appears only for a photo in an album. Photo 5 in album 2 links to
        // "photo.php?fbid=5&set=a.2&type=3".
        const std::string set = p["album"].get<std::string>().empty()
                                    ? std::string()
                                    : "&set=a." + p["album"].get<std::string>();
        // The images list always holds one 720×720 entry, whatever the stored picture's real size.
        json full = {{"id", id},
                     {"link", base + "photo.php?fbid=" + id + set + "&type=3"},
                     {"name", p["caption"]},
                     {"alt_text_custom", p["alt_text_custom"]},
                     {"created_time", p["created_time"]},
                     {"picture", PictureURL(call, id, 130)},
                     {"images", json::array({{{"height", 720},
                                              {"width", 720},
                                              {"source", PictureURL(call, id, 720)}}})}};
        // Only published photos carry post_id, so only they get page_story_id.
        if (p.contains("post_id"))
            full["page_story_id"] = p["post_id"];
        if (!p["album"].get<std::string>().empty()) {
            // If the album record is gone, the album name is answered as empty text.
            const std::optional<json> album = GraphAlbumById(p["album"]);
            full["album"] = {{"id", p["album"]}, {"name", album ? (*album)["name"] : json("")}};
        }
        return GraphAnswer(res, GraphOnly(full, call, {"created_time", "name"}), call);
    }
    // An album's cover field names a photo id that is not in the photos list. Such an id is
    // answered as a photo of that album. Albums without a cover field read as empty text here and
    // never match.
    for (const json &a : state["graph"]["albums"]) {
        if (a.value("cover", std::string()) != id)
            continue;
        json full = {{"id", id},
                     {"link", base + "photo.php?fbid=" + id + "&set=a." +
                                  a["id"].get<std::string>() + "&type=3"},
                     {"created_time", a["created_time"]},
                     {"picture", PictureURL(call, id, 130)},
                     {"album", {{"id", a["id"]}, {"name", a["name"]}}}};
        return GraphAnswer(res, GraphOnly(full, call, {"created_time"}), call);
    }
    for (const json &post : state["graph"]["posts"]) {
        if (post["id"] != id)
            continue;
        const std::string pageId = post["page"];
        // The story id is the part after the first underscore: "42_9" gives story_fbid=9&id=42. An
        // id without an underscore gives npos + 1, which is 0, so the whole id is used.
        json full = {{"id", id},
                     {"permalink_url", base + "permalink.php?story_fbid=" +
                                           id.substr(id.find('_') + 1) + "&id=" + pageId},
                     {"message", post["message"]},
                     {"created_time", post["created_time"]}};
        return GraphAnswer(res, GraphOnly(full, call, {"created_time", "message"}), call);
    }
    // The loop is not const because every lookup of a video advances its polls counter and saves
    // it.
    for (json &v : state["graph"]["videos"]) {
        if (v["id"] != id)
            continue;
        // Each look at the video moves its processing on; it is ready at the n-th.
        const int polls = v.value("polls", 0) + 1;
        v["polls"] = polls;
        Save();
        const bool ready = polls >= graph.options.readyAfterPolls;
        // Once finished, a video has transferred all its bytes, so the same count fills both
        // fields.
        const long long bytes = v["bytes"];
        json status = {
            {"video_status", ready ? "ready" : "processing"},
            {"uploading_phase",
             {{"status", "complete"}, {"bytes_transferred", bytes}, {"source_file_size", bytes}}},
            {"processing_phase", {{"status", ready ? "complete" : "in_progress"}}},
            {"publishing_phase",
             {{"status", ready ? "complete" : "not_started"},
              {"publish_status", ready ? "published" : "not_published"}}}};
        if (ready)
            status["processing_progress"] = 100;
        // The permalink is a path relative to the site root, "/<page>/videos/<id>/", and the
        // length is always 0.0.
        json full = {{"id", id},
                     {"status", status},
                     {"permalink_url", "/" + v["page"].get<std::string>() + "/videos/" + id + "/"},
                     {"title", v["title"]},
                     {"description", v["description"]},
                     {"length", 0.0},
                     {"created_time", v["created_time"]}};
        return GraphAnswer(res, GraphOnly(full, call, {"description", "updated_time"}), call);
    }
    // The video id is assigned at the start phase, so a video still uploading is already
    // answerable, using the session's byte counts.
    for (const auto &[sid, session] : videoSessions) {
        if (session.videoId != id)
            continue;
        // Started, not finished.
        json full = {{"id", id},
                     {"status",
                      {{"video_status", "upload_in_progress"},
                       {"uploading_phase",
                        {{"status", "in_progress"},
                         {"bytes_transferred", session.received},
                         {"source_file_size", session.size}}},
                       {"processing_phase", {{"status", "not_started"}}},
                       {"publishing_phase", {{"status", "not_started"}}}}},
                     {"permalink_url", "/" + session.pageId + "/videos/" + id + "/"}};
        return GraphAnswer(res, GraphOnly(full, call, {"description"}), call);
    }
    if (const std::optional<json> album = GraphAlbumById(id))
        return GraphAnswer(res, AlbumAnswer(*album, call), call);
    if (const std::optional<json> page = PageById(id))
        return GraphAnswer(res, GraphOnly(PageAnswer(*page, call), call, {"name"}), call);
    // GraphPersonById gives a null json when the id is unknown, and a non-null result is answered
    // with just id and name.
    if (const json person = GraphPersonById(id); !person.is_null())
        return GraphAnswer(res, json{{"id", id}, {"name", person["name"]}}, call);
    GraphErrorNamed(res, "unsupported", call);
}

// ---------------------------------------------------------------------------------------
// Pages of what arrived

std::string FacebookSandbox::Impl::GraphItemPage(const std::string &id) {
    // Builds the HTML page for a photo, video, post, album or Page id, tried in that order. It
    // returns an empty string when nothing matches, which is how the caller tells a missing id.
    const json &g = state["graph"];
    // Renders a paragraph of 160-pixel thumbnail links, one for each photo the predicate keeps,
    // with each caption escaped into the alt attribute.
    auto photoThumbs = [&](auto keep) {
        std::string html = "<p>";
        for (const json &p : g["photos"]) {
            if (keep(p))
                html += "<a href=\"/photo.php?fbid=" + p["id"].get<std::string>() +
                        "\"><img class=\"t\" src=\"/pictures/" + p["id"].get<std::string>() +
                        ".jpg?s=160\" alt=\"" + HtmlEscape(p["caption"].get<std::string>()) +
                        "\"></a>";
        }
        return html + "</p>";
    };
    for (const json &p : g["photos"]) {
        if (p["id"] != id)
            continue;
        // Every stored text is escaped before it goes into the page. "(not published)" is added
        // after the alt text when the photo's published flag is false.
        std::string html = "<p><img style=\"max-width:100%\" src=\"/pictures/" + id +
                           ".jpg?s=960\"></p><p>" + HtmlEscape(p["caption"].get<std::string>()) +
                           "</p><p>" + HtmlEscape(p["original_name"].get<std::string>()) + ", " +
                           std::to_string(p["bytes"].get<long long>()) + " bytes, kept as " +
                           HtmlEscape(p["file"].get<std::string>()) + "</p><p>Alt text: " +
                           HtmlEscape(p["alt_text_custom"].get<std::string>()) +
                           (p["published"].get<bool>() ? "" : " (not published)") + "</p>";
        return Page("Photo " + id, html);
    }
    for (const json &v : g["videos"]) {
        if (v["id"] != id)
            continue;
        const std::string html = "<p>" + HtmlEscape(v["description"].get<std::string>()) +
                                 "</p><p>" + std::to_string(v["bytes"].get<long long>()) +
                                 " bytes, kept as " + HtmlEscape(v["file"].get<std::string>()) +
                                 "</p>";
        // A video without a title is headed "Video <id>".
        return Page(v["title"].get<std::string>().empty() ? "Video " + id
                                                          : v["title"].get<std::string>(),
                    html);
    }
    for (const json &post : g["posts"]) {
        if (post["id"] != id)
            continue;
        // A post is shown as the page of its photo or video. A post with neither falls through to
        // the album and Page lookups.
        if (post.contains("photo"))
            return GraphItemPage(post["photo"]);
        if (post.contains("video"))
            return GraphItemPage(post["video"]);
    }
    if (const std::optional<json> album = GraphAlbumById(id)) {
        return Page((*album)["name"].get<std::string>(),
                    photoThumbs([&](const json &p) { return p["album"] == id; }));
    }
    // A Page lists links to its albums, then thumbnails of all its photos, whether in an album or
    // not, then links to its videos.
    if (const std::optional<json> page = PageById(id)) {
        std::string html = "<ul>";
        for (const json &a : AlbumsOf(id))
            html += "<li><a href=\"/media/set/?set=a." + a["id"].get<std::string>() + "\">" +
                    HtmlEscape(a["name"].get<std::string>()) + "</a></li>";
        html += "</ul>" + photoThumbs([&](const json &p) { return p["page"] == id; }) + "<ul>";
        for (const json &v : g["videos"]) {
            if (v["page"] == id)
                html += "<li><a href=\"/" + id + "/videos/" + v["id"].get<std::string>() + "/\">" +
                        HtmlEscape(v["title"].get<std::string>()) + "</a></li>";
        }
        return Page((*page)["name"].get<std::string>(), html + "</ul>");
    }
    return std::string();
}

// Builds the index section. It shows each Page with its manager and how many photos and videos it
// received, up to 50 of the most recent photos with the newest first, and every video with its
// size.
std::string FacebookSandbox::Impl::GraphIndexSection() {
    const json &g = state["graph"];
    std::string html = "<h2>Pages (Graph)</h2><ul>";
    for (const json &page : g["pages"]) {
        const std::string id = page["id"];
        // If the manager is not a known person, the name is left blank.
        const json person = GraphPersonById(page["manager"]);
        int photos = 0, videos = 0;
        for (const json &p : g["photos"])
            photos += p["page"] == id;
        for (const json &v : g["videos"])
            videos += v["page"] == id;
        html += "<li><a href=\"/" + id + "\">" + HtmlEscape(page["name"].get<std::string>()) +
                "</a> (managed by " +
                HtmlEscape(person.is_null() ? std::string() : person["name"].get<std::string>()) +
                "): " + std::to_string(photos) + " photos, " + std::to_string(videos) +
                " videos received</li>";
    }
    html += "</ul><h2>Latest Graph photos</h2><p>";
    const json &list = g["photos"];
    // The loop walks backwards from the last photo and stops after 50. With 120 photos it shows
    // indices 119 down to 70. With none, the first test of i-- > 0 fails at once.
    for (size_t i = list.size(); i-- > 0 && list.size() - i <= 50;) {
        const std::string pid = list[i]["id"];
        html += "<a href=\"/photo.php?fbid=" + pid + "\"><img class=\"t\" src=\"/pictures/" + pid +
                ".jpg?s=160\" alt=\"" + HtmlEscape(list[i]["caption"].get<std::string>()) +
                "\"></a>";
    }
    html += "</p><h2>Graph videos</h2><ul>";
    for (const json &v : g["videos"])
        html += "<li><a href=\"/" + v["page"].get<std::string>() + "/videos/" +
                v["id"].get<std::string>() + "/\">" + HtmlEscape(v["title"].get<std::string>()) +
                "</a> (" + std::to_string(v["bytes"].get<long long>()) + " bytes)</li>";
    return html + "</ul>";
}

} // namespace sandbox
