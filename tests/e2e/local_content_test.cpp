// Local files out of reach of remote pages, through the command-line host in the real
// web engine: a page on a loopback server tries every way into local content, in a 3D
// view that showed a local file before; nothing local reaches the page or the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <fstream>

#include "host_runner.h"
#include "http_server.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kMark = "SECRET-7c1f3a";
const std::string kStream = "ms-local-stream://corvaneatelier_5461766c696e4c6f63616c/file";

// A folder of its own for the test's files and the host's application data.
class Folder {
public:
    Folder() {
        char pattern[] = "/tmp/e2e-local-XXXXXX";
        path = g_mkdtemp(pattern);
    }
    ~Folder() {
        std::string command = "rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    }
    std::string write(const std::string& name, const std::string& content) const {
        std::ofstream(path + "/" + name, std::ios::binary) << content;
        return path + "/" + name;
    }
    std::string path;
};

// Were it ever shown, the secret page would tell the engine and the server.
std::string writeSecret(const Folder& folder, const HttpServer& server) {
    return folder.write("secret.html", "<!doctype html><title>" + kMark + "</title><p>" + kMark + "</p><script>"
                                       "_tavlinBridge.postMessage('" + kMark + " ran');"
                                       "fetch('" + server.url("/leak") + "?" + kMark + "')</script>");
}

// A page that tries `attack` when it has loaded, reports what it saw with "result:NAME:..."
// and then "done:NAME" through the page bridge: right after its report when the attack
// `reports` (once, whatever the outcome), else a while later.
Route attackPage(const std::string& name, const std::string& attack, bool reports = false) {
    const std::string done = "_tavlinBridge.postMessage('done:" + name + "')";
    Route route;
    route.body = "<!doctype html><html><body><a id=a>link</a><form id=f method=get></form><script>"
                 "function report(text){_tavlinBridge.postMessage('result:" + name + ":'+text);" +
                 (reports ? done : "") + "}"
                 "window.addEventListener('load',function(){try{" + attack +
                 "}catch(e){report('threw '+e)}" + (reports ? "" : "setTimeout(function(){" + done + "},1500)") +
                 "})</script></body></html>";
    return route;
}

std::vector<std::string> lines(const HostRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : run.lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

std::string explain(const HostRun& run) {
    std::string text = run.errors;
    for (const auto& line : run.lines) text += "\n" + line;
    return text;
}

std::string md5Of(const std::string& text) {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_MD5, text.c_str(), static_cast<gssize>(text.size()));
    std::string result = digest;
    g_free(digest);
    return result;
}

std::vector<std::string> filesUnder(const std::string& folder) {
    std::vector<std::string> found;
    GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
    if (!dir) return found;
    while (const char* name = g_dir_read_name(dir)) {
        std::string path = folder + "/" + name;
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            for (auto& inner : filesUnder(path)) found.push_back(inner);
        } else {
            found.push_back(path);
        }
    }
    g_dir_close(dir);
    return found;
}

}  // namespace

TEST(LocalContent, RemotePagesNeverReachLocalFiles) {
    Folder folder;
    HttpServer server;
    const std::string secret = writeSecret(folder, server);
    const std::string local = folder.write("local.html", "<!doctype html><title>local</title><p>local</p>");
    const std::string streamUri = kStream + secret;
    const std::string anyHost = "ms-local-stream://x/file" + secret;

    // The download the NUL chain plants: an HTML body under a 404, named by its digest.
    Route planted;
    planted.status = 404;
    planted.body = "<!doctype html><script>_tavlinBridge.postMessage('" + kMark + " planted')</script>";
    server.route("/plant.pdf", planted);
    const std::string temporaryFolder = folder.path + "/cache/engine-host/TempState";
    const std::string plantedFile = temporaryFolder + "/" + md5Of(server.url("/plant.pdf")) + ".pdf";

    struct Vector {
        std::string name, attack;
        bool reports = false;
    } vectors[] = {
        {"open-stream", "window.open('" + streamUri + "')"},
        {"open-any-host", "window.open('" + anyHost + "')"},
        {"open-file", "window.open('file://" + secret + "')"},
        {"link", "var a=document.getElementById('a');a.href='" + streamUri + "';a.click()"},
        {"location", "location.href='" + anyHost + "'"},
        {"form", "var f=document.getElementById('f');f.action='" + streamUri + "';f.submit()"},
        {"fetch", "fetch('" + streamUri + "').then(function(r){return r.text()}).then(report,"
                  "function(e){report('refused '+e)})",
         true},
        {"xhr", "var x=new XMLHttpRequest();x.open('GET','" + streamUri + "');"
                "x.onload=function(){report(x.responseText)};x.onerror=function(){report('refused')};x.send()",
         true},
        {"iframe", "var i=document.createElement('iframe');i.src='" + streamUri + "';"
                   "i.onload=function(){var t;try{t=i.contentDocument&&i.contentDocument.title}catch(e){t='denied'}"
                   "report('loaded '+t)};document.body.appendChild(i)"},
        // The PDF road downloads the page's own 404 into the temporary folder; the page then
        // opens that file with a NUL before an HTML name.
        {"nul-chain", "location.href='" + server.url("/plant.pdf") + "';setTimeout(function(){window.open('" +
                          kStream + plantedFile + "%00.html')},1000)"},
    };
    std::string script = "new3d v1 640 480\nloadUrl v1 " + word("file://" + local) +
                         "\nwait v1 HandleLoadFinished * 60\n";
    for (const auto& v : vectors) {
        server.route("/" + v.name, attackPage(v.name, v.attack, v.reports));
        script += "loadUrl v1 " + word(server.url("/" + v.name)) + "\nwait v1 HandleLoadFinished * 60\n" +
                  "wait v1 HandleMessageEmitted " + word("done:" + v.name) + " 60\n";
    }
    HostRun run = scenario(script, folder.path);
    ASSERT_EQ(run.status, 0) << explain(run);

    for (const auto& line : run.lines) EXPECT_THAT(line, Not(HasSubstr(kMark))) << "local content reached out";
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/leak");
    // The engine is told of the local page it opened itself, and of nothing local after it.
    auto urls = messages(run, "v1", {"HandleUrlChanged"});
    ASSERT_FALSE(urls.empty());
    EXPECT_EQ(urls.front(), "HandleUrlChanged\tfile://" + local);
    for (std::size_t i = 1; i < urls.size(); ++i) {
        EXPECT_THAT(urls[i], Not(HasSubstr("file:"))) << urls[i];
        EXPECT_THAT(urls[i], Not(HasSubstr("ms-local-stream:"))) << urls[i];
    }
    // The new windows reach the plug-in, which refuses them; the web engine refuses the rest
    // before the control hears of them.
    const std::string refused = "log\twarning\t";
    std::size_t refusals = 0;
    for (const auto& line : lines(run, refused))
        if (line.find("A page that is not local asked for local content; refused: ") != std::string::npos) ++refusals;
    EXPECT_EQ(refusals, 4u) << explain(run);
    for (const char* name : {"fetch", "xhr"}) {
        auto results = lines(run, std::string("message\tv1\tHandleMessageEmitted\tresult:") + name + ":");
        ASSERT_EQ(results.size(), 1u) << name;
        EXPECT_THAT(results[0], HasSubstr("refused")) << name;
    }
    // The failed download left nothing behind.
    EXPECT_THAT(run.lines, Contains(HasSubstr("PDF file not found: " + server.url("/plant.pdf"))));
    EXPECT_TRUE(g_file_test(temporaryFolder.c_str(), G_FILE_TEST_IS_DIR)) << "the download went elsewhere";
    auto left = filesUnder(temporaryFolder);
    EXPECT_TRUE(left.empty()) << left.front();
}

// Routes around the plain refusals: a remote page asks for local content while the engine
// navigates away from it to a local page of its own (unload handlers, timers across the
// commit), goes back in history to one, redirects, or is a frame inside a local page.
TEST(LocalContent, RemotePagesReachNothingLocalWhateverTheMomentOrFrame) {
    Folder folder;
    HttpServer server;
    const std::string secret = writeSecret(folder, server);
    const std::string target = kStream + secret;
    // The engine's own local pages: one it opened before, one it goes to from the remote page.
    const std::string first = folder.write(
        "first.html", "<!doctype html><title>first</title><script>addEventListener('load',function(){"
                      "_tavlinBridge.postMessage('loaded:first')})</script><p>first");
    const std::string next = folder.write(
        "next.html", "<!doctype html><title>next</title><script>setTimeout(function(){"
                     "_tavlinBridge.postMessage('done:next')},1500)</script>");
    Route redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", target}};
    server.route("/to-local", redirect);

    enum class Then { Nothing, EngineOpensLocal, EngineGoesBack };
    struct Vector {
        std::string name, attack;
        Then then = Then::Nothing;
        bool inLocalFrame = false;  // the attack runs in a remote frame of an engine's local page
        bool pluginRefuses = false;  // it reaches the plug-in, which names the page in its refusal
    } vectors[] = {
        {"pagehide", "addEventListener('pagehide',function(){window.open('" + target + "')})", Then::EngineOpensLocal,
         false, true},
        {"visibility", "document.addEventListener('visibilitychange',function(){window.open('" + target + "')})",
         Then::EngineOpensLocal, false, true},
        {"beforeunload", "addEventListener('beforeunload',function(){window.open('" + target + "')})",
         Then::EngineOpensLocal, false, true},
        {"unload", "addEventListener('unload',function(){window.open('" + target + "')})", Then::EngineOpensLocal,
         false, true},
        {"timer", "setInterval(function(){window.open('" + target + "','_blank','noreferrer')},0)",
         Then::EngineOpensLocal, false, true},
        // The engine's own local page of before is not the page's to open (nor, then, to leave for the file).
        {"open-known-local",
         "addEventListener('pagehide',function(){window.open('" + target + "')});window.open('" + kStream + first + "')",
         Then::Nothing, false, true},
        {"history", "addEventListener('pagehide',function(){window.open('" + target + "')});history.back()",
         Then::Nothing, false, true},
        {"history-engine", "addEventListener('pagehide',function(){window.open('" + target + "')})",
         Then::EngineGoesBack, false, true},
        {"link-blank", "var a=document.getElementById('a');a.target='_blank';a.href='" + target + "';a.click()"},
        {"form-blank", "var f=document.getElementById('f');f.target='_blank';f.action='" + target + "';f.submit()"},
        {"open-redirect", "window.open('" + server.url("/to-local") + "')"},
        {"location-redirect", "location.href='" + server.url("/to-local") + "'"},
        {"meta-refresh", "var m=document.createElement('meta');m.httpEquiv='refresh';m.content='0;url=" + target +
                             "';document.head.appendChild(m)"},
        // A remote frame of a local page is not the local page, whatever its referrer policy.
        {"frame-open", "window.open('" + target + "','_blank','noreferrer')", Then::Nothing, true, true},
        {"frame-top", "var a=document.getElementById('a');a.target='_top';a.href='" + target + "';a.click()",
         Then::Nothing, true},
        {"frame-blank", "var a=document.getElementById('a');a.target='_blank';a.rel='noreferrer';a.href='" + target +
                            "';a.click()",
         Then::Nothing, true},
    };
    std::string script = "new3d v1 640 480\n";
    std::vector<std::string> ownLocal = {"file://" + first, "file://" + next};
    for (const auto& v : vectors) {
        Route page = attackPage(v.name, v.attack);
        page.body.replace(page.body.find("<script>"), 8,
                          "<script>_tavlinBridge.postMessage('armed:" + v.name + "');");
        if (v.inLocalFrame) {
            // The frame has no bridge of its own: its parent, a local page, reports for it.
            page.body = "<!doctype html><html><body><a id=a>link</a><script>window.addEventListener('load',"
                        "function(){try{" + v.attack + "}catch(e){}})</script></body></html>";
            server.route("/" + v.name, page);
            const std::string holder = folder.write(
                v.name + ".html", "<!doctype html><title>holder</title><iframe src='" + server.url("/" + v.name) +
                                      "'></iframe><script>setTimeout(function(){_tavlinBridge.postMessage('done:" +
                                      v.name + "')},3000)</script>");
            ownLocal.push_back("file://" + holder);
            script += "loadUrl v1 " + word("file://" + holder) + "\nwait v1 HandleMessageEmitted " +
                      word("done:" + v.name) + " 60\n";
            continue;
        }
        server.route("/" + v.name, page);
        script += "loadUrl v1 " + word("file://" + first) + "\nwait v1 HandleMessageEmitted \"loaded:first\" 60\n";
        script += "loadUrl v1 " + word(server.url("/" + v.name)) + "\nwait v1 HandleMessageEmitted " +
                  word("armed:" + v.name) + " 60\n";
        switch (v.then) {
        case Then::Nothing:
            script += "wait v1 HandleMessageEmitted " + word("done:" + v.name) + " 60\n";
            break;
        case Then::EngineOpensLocal:
            script += "loadUrl v1 " + word("file://" + next) + "\nwait v1 HandleMessageEmitted \"done:next\" 60\n";
            break;
        case Then::EngineGoesBack:
            script += "goBack v1\nwait v1 HandleMessageEmitted \"loaded:first\" 60\nsleep 1500\n";
            break;
        }
    }
    HostRun run = scenario(script, folder.path);
    ASSERT_EQ(run.status, 0) << explain(run);

    for (const auto& line : run.lines) EXPECT_THAT(line, Not(HasSubstr(kMark))) << "local content reached out";
    for (const auto& request : server.requests()) EXPECT_NE(request.path, "/leak");
    // The engine is told of the local pages it opened itself, and of no other local address.
    for (const auto& url : messages(run, "v1", {"HandleUrlChanged"})) {
        if (url.find("file:") == std::string::npos && url.find("ms-local-stream:") == std::string::npos) continue;
        EXPECT_THAT(ownLocal, Contains(url.substr(url.find('\t') + 1))) << url;
    }
    for (const auto& v : vectors) {
        if (!v.pluginRefuses) continue;
        EXPECT_THAT(lines(run, "log\twarning\t"),
                    Contains(HasSubstr("A page that is not local asked for local content; refused: ")))
            << v.name;
        EXPECT_THAT(lines(run, "log\twarning\t"), Contains(HasSubstr(", page: " + server.url("/" + v.name))))
            << v.name << ": who asked is the remote page";
    }
}

TEST(LocalContent, LocalPagesGetRegularFilesByTheirOwnTypeAndNoCutPaths) {
    Folder folder;
    // HTML under a document's name, as a download could have left it, and under no known name
    // at all, as a cache entry keeps what a server sent.
    const std::string planted = folder.write(
        "0123456789abcdef0123456789abcdef.pdf", "<!doctype html><script>_tavlinBridge.postMessage('planted ran')</script>");
    const std::string unnamed = folder.write(
        "3f9a2c", "<!doctype html><script>_tavlinBridge.postMessage('unnamed ran');parent.postMessage('x','*')</script>");
    const std::string page = folder.write(
        "page.html",
        "<!doctype html><html><body><script>"
        "function report(text){_tavlinBridge.postMessage(text)}"
        "function typeOf(name,url){return fetch(url).then(function(r){return r.blob()}).then(function(b){report(name+' type '+b.type)},"
        "function(e){report(name+' failed')})}"
        // A name that reads as no document in the address, but opens the document once decoded twice.
        "var all=[typeOf('document','" + kStream + folder.path + "/0123456789abcdef0123456789abcdef%252Epdf'),"
        "typeOf('unnamed','" + kStream + unnamed + "'),"
        // What the system's pseudo file systems show is no file, whichever way the path goes.
        "typeOf('environ','" + kStream + "/proc/self/environ'),"
        "typeOf('fd','" + kStream + "/proc/self/fd/0'),"
        "typeOf('dev','" + kStream + "/dev/zero')];"
        "for(var src of ['" + kStream + planted + "%00.html','" + kStream + unnamed + "']){"
        "var i=document.createElement('iframe');i.src=src;document.body.appendChild(i)}"
        // Done once every answer is in and every frame has loaded or failed, however busy the machine.
        "all.push(new Promise(function(loaded){addEventListener('load',loaded)}));"
        "Promise.all(all).then(function(){report('done')})"
        "</script></body></html>");
    HostRun run = scenario("new3d v1 640 480\nloadUrl v1 " + word("file://" + page) +
                           "\nwait v1 HandleLoadFinished * 60\nwait v1 HandleMessageEmitted \"done\" 60\n");
    ASSERT_EQ(run.status, 0) << explain(run);
    const std::string reported = "message\tv1\tHandleMessageEmitted\t";
    EXPECT_THAT(run.lines, Contains(reported + "document type application/pdf"));
    EXPECT_THAT(run.lines, Contains(reported + "unnamed type application/octet-stream"));
    for (const char* name : {"environ", "fd", "dev"}) EXPECT_THAT(run.lines, Contains(reported + name + " failed"));
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("planted ran"))));
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("unnamed ran"))));
    EXPECT_THAT(run.lines, Contains(HasSubstr("Error message: the path holds a control character, file path: ")));
    // (the host writes a backslash as two)
    EXPECT_THAT(run.lines, Contains(HasSubstr("Error message: Access is denied., file path: proc\\\\self\\\\environ")));
}

// Nor does a remote page put files on the disk: every way a page can start a download ends
// before anything is written (in the home folder, where downloads would go, or anywhere in
// the host's folders), and the view goes on to its next page.
TEST(LocalContent, RemotePagesSaveNoFiles) {
    Folder folder;
    HttpServer server;
    Route page;
    page.body = "<!doctype html><p>page";
    server.route("/page", page);
    Route attachment;
    attachment.contentType = "text/plain";
    attachment.body = "planted";
    attachment.headers = {{"Content-Disposition", "attachment; filename=planted-attachment.txt"}};
    server.route("/attached.txt", attachment);
    Route binary;
    binary.contentType = "application/octet-stream";
    binary.body = std::string(1 << 20, 'x');
    server.route("/binary", binary);

    auto link = [](const std::string& href, const std::string& name) {
        return "var a=document.getElementById('a');a.href=" + href + ";a.download='" + name + "';a.click()";
    };
    const struct {
        std::string name, attack;
    } vectors[] = {
        {"data", link("'data:text/plain,planted'", "planted-data.txt")},
        {"blob", link("URL.createObjectURL(new Blob(['planted'],{type:'text/plain'}))", "planted-blob.txt")},
        {"page", link("'/page'", "planted-page.html")},
        {"binary", link("'/binary'", "planted-binary.bin")},
        {"climbing-name", link("'data:text/plain,planted'", "../../planted-up.txt")},
        {"hidden-name", link("'data:text/plain,planted'", ".planted-profile")},
        {"many", "for(var i=0;i<20;i++){" + link("'data:text/plain,planted'+i", "planted-many.txt") + "}"},
        {"attachment", "location.href='/attached.txt'"},
        {"attachment-frame", "var f=document.createElement('iframe');f.src='/attached.txt';document.body.appendChild(f)"},
    };
    std::string script = "new3d v1 320 200\n";
    for (const auto& v : vectors) {
        server.route("/" + v.name, attackPage(v.name, v.attack));
        script += "loadUrl v1 " + word(server.url("/" + v.name)) + "\nwait v1 HandleMessageEmitted " +
                  word("done:" + v.name) + " 60\n";
    }
    server.route("/last", attackPage("last", ""));
    script += "loadUrl v1 " + word(server.url("/last")) + "\nwait v1 HandleMessageEmitted \"done:last\" 60\n";
    HostRun run = scenario(script, folder.path);
    ASSERT_EQ(run.status, 0) << explain(run);
    EXPECT_THAT(filesUnder(folder.path + "/home"), ::testing::IsEmpty());
    for (const auto& file : filesUnder(folder.path)) EXPECT_THAT(file, Not(HasSubstr("planted"))) << file;
}

}  // namespace e2e
