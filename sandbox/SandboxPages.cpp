// Pages of the received items, reached through the links of the answers.

#include "SandboxPrivate.h"

namespace sandbox {

// Builds the front page from the record: one heading per account with its albums and its counts of
// videos, wall posts and links, then the newest photos, all videos and the Graph section. It reads
// state without locking, so callers hold mutex, as the "/" route does.
std::string FacebookSandbox::Impl::IndexPage() {
    std::string html = "<p>A local stand-in for Facebook. Sign-in page: <a href=\"/dialog/oauth\">"
                       "/dialog/oauth</a>.</p>";
    for (const json &acct : state["accounts"]) {
        // Account ids are read as strings, and every owner test below compares against that
        // string.
        const std::string id = acct["id"];
        html += "<h2><a href=\"/profile.php?id=" + id + "\">" +
                HtmlEscape(acct["name"].get<std::string>()) + "</a> &lt;" +
                HtmlEscape(acct["email"].get<std::string>()) + "&gt;</h2><ul>";
        for (const json &a : state["albums"]) {
            if (a["owner"] != id)
                continue;
            // Each album shows two counts: the first from AlbumSize, the second the number of pids
            // in the album's own "photos" list.
            html += "<li><a href=\"/album.php?aid=" + a["aid"].get<std::string>() +
                    "&amp;id=" + id + "\">" + HtmlEscape(a["name"].get<std::string>()) + "</a> (" +
                    std::to_string(AlbumSize(a)) + " photos, " +
                    std::to_string(a["photos"].size()) + " received)</li>";
        }
        html += "</ul>";
        int videos = 0, posts = 0, links = 0;
        // A bool adds as 0 or 1, so each loop counts the records whose owner matches this account.
        for (const json &v : state["videos"])
            videos += v["owner"] == id;
        for (const json &f : state["feed"])
            posts += f["owner"] == id;
        for (const json &l : state["links"])
            links += l["owner"] == id;
        html += "<p>" + std::to_string(videos) + " videos, " + std::to_string(posts) +
                " wall posts, " + std::to_string(links) + " links.</p>";
    }
    html += "<h2>Latest photos</h2><p>";
    const json &photos = state["photos"];
    // Walks back from the newest photo and stops after 50. With 60 photos, i runs 59..10 and size
    // - i runs 1..50; at i = 9 it would be 51, so the loop ends. With no photos, the first test
    // fails at once.
    for (size_t i = photos.size(); i-- > 0 && photos.size() - i <= 50;) {
        const json &p = photos[i];
        html += "<a href=\"/photo.php?pid=" + p["pid"].get<std::string>() +
                "\"><img class=\"t\" src=\"/files/" + p["file"].get<std::string>() + "\" alt=\"" +
                HtmlEscape(p["caption"].get<std::string>()) + "\"></a>";
    }
    html += "</p><h2>Videos</h2><ul>";
    for (const json &v : state["videos"])
        html += "<li><a href=\"/video.php?v=" + v["vid"].get<std::string>() + "\">" +
                HtmlEscape(v["title"].get<std::string>()) + "</a> (" +
                HtmlEscape(v["original_name"].get<std::string>()) + ")</li>";
    // The Graph side appends its own section, so one page shows both interfaces' items.
    html += "</ul>" + GraphIndexSection();
    return Page("Sandbox", html);
}

// Returns an empty string for an unknown aid, which the route's page helper turns into a 404.
std::string FacebookSandbox::Impl::AlbumPage(const std::string &aid) {
    const json *a = AlbumByAid(aid);
    if (!a)
        return std::string();
    std::string html = "<p>" + HtmlEscape((*a)["description"].get<std::string>()) + "</p><p>" +
                       std::to_string(AlbumSize(*a)) + " photos, visible to " +
                       HtmlEscape((*a)["visible"].get<std::string>()) + ".</p><p>";
    // Photos are found by their own "aid" field, not through the album's "photos" list.
    for (const json &p : state["photos"]) {
        if (p["aid"] == aid)
            html += "<a href=\"/photo.php?pid=" + p["pid"].get<std::string>() +
                    "\"><img class=\"t\" src=\"/files/" + p["file"].get<std::string>() + "\"></a>";
    }
    html += "</p><p><a href=\"/\">All</a></p>";
    return Page((*a)["name"].get<std::string>(), html);
}

// Linear search for the first photo with this pid. An empty string means not found.
std::string FacebookSandbox::Impl::PhotoPage(const std::string &pid) {
    for (const json &p : state["photos"]) {
        if (p["pid"] != pid)
            continue;
        // A photo whose album no longer resolves still gets a page, just without the album link.
        const json *a = AlbumByAid(p["aid"]);
        std::string html = "<p><img style=\"max-width:100%\" src=\"/files/" +
                           p["file"].get<std::string>() + "\"></p><p>" +
                           HtmlEscape(p["caption"].get<std::string>()) + "</p><p>" +
                           HtmlEscape(p["original_name"].get<std::string>()) + ", " +
                           std::to_string(p["bytes"].get<long long>()) + " bytes";
        if (a)
            html += ", in <a href=\"" + HtmlEscape(AlbumLink(*a)) + "\">" +
                    HtmlEscape((*a)["name"].get<std::string>()) + "</a>";
        html += "</p>";
        return Page("Photo " + pid, html);
    }
    return std::string();
}

// Like PhotoPage: first match by vid, or an empty string for the 404.
std::string FacebookSandbox::Impl::VideoPage(const std::string &vid) {
    for (const json &v : state["videos"]) {
        if (v["vid"] != vid)
            continue;
        const std::string file = v["file"];
        std::string html = "<p><video controls style=\"max-width:100%\" src=\"/files/" + file +
                           "\"></video></p><p>" + HtmlEscape(v["description"].get<std::string>()) +
                           "</p><p><a href=\"/files/" + file + "\">" +
                           HtmlEscape(v["original_name"].get<std::string>()) + "</a>, " +
                           std::to_string(v["bytes"].get<long long>()) + " bytes</p>";
        return Page(v["title"].get<std::string>(), html);
    }
    return std::string();
}

// Empty string for an unknown id. Otherwise the wall lists feed entries first, then posted links,
// in one list.
std::string FacebookSandbox::Impl::ProfilePage(const std::string &id) {
    const json *acct = AccountById(id);
    if (!acct)
        return std::string();
    // The picture comes from the Graph picture route for the same id.
    std::string html = "<p><img src=\"/graph/" + id + "/picture\"></p><h2>Wall</h2><ul>";
    for (const json &f : state["feed"]) {
        if (f["owner"] != id)
            continue;
        html += "<li>" + HtmlEscape(f["message"].get<std::string>());
        const std::string link = f["link"];
        // Feed entries with an empty link get only their message.
        if (!link.empty())
            html += " <a href=\"" + HtmlEscape(link) + "\">" + HtmlEscape(link) + "</a>";
        html += "</li>";
    }
    for (const json &l : state["links"]) {
        if (l["owner"] == id)
            html += "<li>" + HtmlEscape(l["comment"].get<std::string>()) + " <a href=\"" +
                    HtmlEscape(l["url"].get<std::string>()) + "\">" +
                    HtmlEscape(l["url"].get<std::string>()) + "</a></li>";
    }
    html += "</ul><p><a href=\"/\">All</a></p>";
    return Page((*acct)["name"].get<std::string>(), html);
}

// Each handler takes mutex before calling a page builder, because the builders read state
// unguarded.
void FacebookSandbox::Impl::RoutesPages() {
    auto &s = server;
    // Pages a user reaches through the links of the answers.
    auto page = [this](const std::string &html, httplib::Response &res) {
        if (html.empty()) {
            res.status = 404;
            res.set_content(Page("Not found", "<p>No such item.</p>"), kHtmlType);
        } else {
            res.set_content(html, kHtmlType);
        }
    };
    // The index always exists, so it skips the 404 helper.
    s.Get("/", [this](const httplib::Request &, httplib::Response &res) {
        std::lock_guard lock(mutex);
        res.set_content(IndexPage(), kHtmlType);
    });
    s.Get("/album.php", [this, page](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        page(AlbumPage(req.get_param_value("aid")), res);
    });
    s.Get("/photo.php", [this, page](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        const std::string fbid = req.get_param_value("fbid"); // a Graph photo
        // A non-empty fbid selects the Graph item page; only without one is pid looked up among
        // REST photos.
        page(fbid.empty() ? PhotoPage(req.get_param_value("pid")) : GraphItemPage(fbid), res);
    });
    s.Get("/video.php", [this, page](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        page(VideoPage(req.get_param_value("v")), res);
    });
    s.Get("/profile.php", [this, page](const httplib::Request &req, httplib::Response &res) {
        std::lock_guard lock(mutex);
        page(ProfilePage(req.get_param_value("id")), res);
    });
    // The capture allows letters, digits, underscore and dot only, and is used as a name inside
    // FilesDir. This handler takes no lock.
    s.Get(R"(/files/([A-Za-z0-9_.]+))",
          [this](const httplib::Request &req, httplib::Response &res) {
              const std::string name = req.matches[1];
              const std::string bytes = ReadFile(FilesDir() / name);
              // ReadFile gives empty text both for an empty file and a missing one. The exists
              // test tells them apart, so an empty stored file is served with empty content rather
              // than a 404.
              if (bytes.empty() && !fs::exists(FilesDir() / name)) {
                  res.status = 404;
                  return;
              }
              // The content type follows the name's extension through MimeOf.
              res.set_content(bytes, MimeOf(name).c_str());
          });
}

} // namespace sandbox
