// The application end to end: its real window on the test's display, pictures of it,
// and activations over the test's own session bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "app_process.h"
#include "e2e/pdf_fixtures.h"
#include "e2e/processes.h"

namespace appe2e {
namespace {

using namespace std::chrono_literals;

// The package's manifest colour and the splash image's place in a 1280 x 720 window
// (the image is 620 x 300, centred): its white ring and its orange middle.
constexpr Picture::Rgb kManifestColour{0x1F, 0x3B, 0x57};
// The image's top left corner: (1280 - 620) / 2 = 330 and (720 - 300) / 2 = 210, which puts its
// centre at (640, 360).
constexpr int kImageX = 330, kImageY = 210;
constexpr Picture::Rgb kRingWhite{255, 255, 255};
constexpr Picture::Rgb kTriangleOrange{255, 150, 40};

// A page filled edge to edge with one CSS colour, which is also its title.
std::string page(const std::string& colour) {
    return "<!doctype html><html><head><title>" + colour + "</title><style>html,body{margin:0;height:100%;background:" +
           colour + "}</style></head><body></body></html>";
}

// Four probes: the backdrop at (20, 20), orange at the image centre (640, 360), white 109 pixels
// to its right at (749, 360), and the backdrop again at (326, 206), just outside the image's
// corner, so a misplaced or scaled image fails.
bool splashAt(const Picture& p, Picture::Rgb backdrop) {
    return near(p.at(20, 20), backdrop) && near(p.at(kImageX + 310, kImageY + 150), kTriangleOrange, 12) &&
           near(p.at(kImageX + 310 + 109, kImageY + 150), kRingWhite, 12) && near(p.at(kImageX - 4, kImageY - 4), backdrop);
}

// One 3D view in a 1280 x 720 window: its 1280 x 720 texture is drawn 688 pixels high at
// (28.4, 16); where a point of its page is on the screen.
std::pair<int, int> onScreen(int x, int y) {
    // k is about 0.9556, so the texture is about 1223 pixels wide, centred in the 1248 pixels
    // inside a 16-pixel margin, giving left about 28.44; page point (200, 100) becomes (28.44 +
    // 191.1 + 0.5, 16 + 95.6 + 0.5), truncated to (220, 112).
    const double k = 688.0 / 720.0, left = 16 + (1248 - 1280 * k) / 2, top = 16;
    return {int(left + x * k + 0.5), int(top + y * k + 0.5)};
}

// The largest single-channel difference, used to measure how far a pixel changed between two
// pictures.
int apart(Picture::Rgb a, Picture::Rgb b) { return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}); }

TEST(AppE2e, TheSplashShowsTheManifestColourWithTheImageAtItsPlace) {
    Scratch scratch;
    // The engine holds its first frame back, so the extended splash stays up.
    AppProcess app(scratch, {}, {"ENGINE_OPTIONS=first-frame-delay=60000"});
    // The optional tests true only when the step was found before the timeout or the child's exit.
    ASSERT_TRUE(app.waitFor("splash-shown", 60s)) << app.errors();
    // The picture that matched, or the last one taken, is saved under the same name whether or not
    // the check passes.
    auto shot = screenshotWhen([](const Picture& p) { return splashAt(p, kManifestColour); }, 30s);
    keep(shot, "splash");
    EXPECT_TRUE(splashAt(shot, kManifestColour)) << "see " << keep(shot, "splash");
    // With the first frame held back, no frame may be reported within a further second.
    EXPECT_FALSE(app.waitFor("frame-shown", 1s));
}

TEST(AppE2e, AfterRenderingStartsTheWindowShowsTheEnginesSceneWithThePage) {
    Scratch scratch;
    AppProcess app(scratch, {});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    // The splash gives way to the page, never to the empty scene (its sky in the middle).
    auto first = screenshot();
    // Taken right when the frame is reported, this picture catches a scene drawn before the page.
    EXPECT_FALSE(near(first.at(640, 360), {0x0f, 0x14, 0x1d}, 6)) << "see " << keep(first, "first-frame");
    ASSERT_TRUE(app.waitForOutput("HandleLoadFinished", 60s)) << app.output() << app.errors();
    // The sample page's footer: red, green, blue, yellow and magenta bands along its bottom.
    auto pageShown = [](const Picture& p) {
        // Samples every fourth pixel of the lower half for the footer's red and blue bands; a top
        // left corner no longer in the manifest colour shows the splash is gone.
        bool red = false, blue = false;
        for (int x = 0; x < p.width; x += 4) {
            for (int y = p.height / 2; y < p.height; y += 4) {
                red = red || near(p.at(x, y), {255, 0, 0}, 30);
                blue = blue || near(p.at(x, y), {0, 0, 255}, 30);
            }
        }
        return red && blue && !near(p.at(20, 20), kManifestColour);
    };
    auto shot = screenshotWhen(pageShown, 30s);
    EXPECT_TRUE(pageShown(shot)) << "see " << keep(shot, "scene");
    keep(shot, "scene");
}

TEST(AppE2e, ASecondStartWithAFileOpensItInTheRunningApp) {
    Scratch scratch;
    // Written before the first start so the second start can name it by its full path.
    const std::string green = scratch.file("green.html", page("#00c853"));
    AppProcess app(scratch, {});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("HandleLoadFinished", 60s)) << app.errors();

    // The second start exits 0 once it has handed the file over; the running app opens it as its
    // second view, whose lines are tagged view2.
    Finished second = run(scratch, {green}, 60s);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_TRUE(app.waitForOutput("view2\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    auto greenShown = [](const Picture& p) {
        // Green is looked for in the right half only, every eighth pixel.
        for (int x = p.width / 2; x < p.width; x += 8)
            for (int y = 0; y < p.height; y += 8)
                if (near(p.at(x, y), {0, 0xc8, 0x53}, 12)) return true;
        return false;
    };
    auto shot = screenshotWhen(greenShown, 30s);
    EXPECT_TRUE(greenShown(shot)) << "see " << keep(shot, "second-start");
    keep(shot, "second-start");
    // Handing a file over must not end the first instance.
    EXPECT_TRUE(app.running());
}

TEST(AppE2e, ANative2DWebViewAppearsAtItsPlaceOverTheEnginesPanel) {
    Scratch scratch;
    const std::string red = scratch.file("red.html", page("#d50000"));
    // The script makes a 2D view n at 100, 120 sized 500 by 300, loads the red page into it and
    // waits for the load.
    scratch.file("native.txt", "new2d n 100 120 500 300\nloadUrl n \"file://" + red + "\"\nwait n HandleLoadFinished\n");
    // Named as a person in that folder would: the application runs in its own folder.
    AppProcess app(scratch, {"native.txt"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("n\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    auto placed = [](const Picture& p) {
        // Probes sit 10 pixels inside and outside the corners (100, 120) and (600, 420), so a view
        // shifted or sized wrong by more than that fails.
        return near(p.at(110, 130), {0xd5, 0, 0}) && near(p.at(590, 410), {0xd5, 0, 0}) &&
               !near(p.at(90, 110), {0xd5, 0, 0}) && !near(p.at(610, 430), {0xd5, 0, 0});
    };
    auto shot = screenshotWhen(placed, 30s);
    EXPECT_TRUE(placed(shot)) << "see " << keep(shot, "native-2d");
    keep(shot, "native-2d");
}

TEST(AppE2e, ClicksWheelAndKeysOverADrawnViewReachItsPage) {
    Scratch scratch;
    // The page posts each click with its coordinates, each change of the field and each wheel
    // event with the scroll position, through a message object it looks for on window.
    const std::string input = scratch.file("input.html", R"(<!doctype html><html><body style="margin:0;height:4000px">
<input id="field" style="position:absolute;left:0;top:0;width:640px;height:200px;font-size:60px">
<script>
function post(text) { if (window.tavlin) window.tavlin.postMessage(text); }
document.addEventListener('click', function (e) { post('clicked ' + e.clientX + ' ' + e.clientY); });
document.getElementById('field').addEventListener('input', function (e) { post('typed ' + e.target.value); });
addEventListener('wheel', function () { post('scrolled to ' + scrollY); });
</script></body></html>)");
    AppProcess app(scratch, {input});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("view1\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    // Wait for the page's first frame in the window, then click into its field.
    screenshotWhen([](const Picture& p) { return near(p.at(300, 500), {255, 255, 255}, 8); }, 30s);
    // Page point (200, 100) lies inside the 640 by 200 field; on the screen it is (220, 112).
    auto [fx, fy] = onScreen(200, 100);
    click(fx, fy);
    // The field hears the click where it was made.
    EXPECT_TRUE(app.waitForOutput("HandleMessageEmitted\tclicked 200 100", 30s)) << app.output();
    // The click has given the field focus; an input message comes for each key, and only the last
    // carries the whole text.
    type("hello world");
    EXPECT_TRUE(app.waitForOutput("HandleMessageEmitted\ttyped hello world", 30s)) << app.output();
    keep(screenshot(), "input-typed");
    // Page point (600, 600) lies below the field, and the 4000-pixel body leaves room to scroll
    // three notches down.
    auto [wx, wy] = onScreen(600, 600);
    wheelDown(wx, wy, 3);
    EXPECT_TRUE(app.waitForOutput("HandleMessageEmitted\tscrolled to 360", 30s)) << app.output();
    keep(screenshot(), "input-scrolled");
}

TEST(AppE2e, AnAnimatedPageInA3DViewKeepsMovingInTheWindow) {
    Scratch scratch;
    // Left half: a CSS animation from red to blue and back; right half: green stepped by
    // every animation frame.
    scratch.file("moving.html", R"(<!doctype html><html><head><title>moving</title><style>
html,body{margin:0;height:100%;background:#fff}
#css{position:absolute;left:0;top:0;width:640px;height:720px;animation:shift 1.3s linear infinite alternate}
@keyframes shift{from{background:#ff0000}to{background:#0000ff}}
#raf{position:absolute;left:640px;top:0;width:640px;height:720px;background:#000}
</style></head><body><div id="css"></div><div id="raf"></div><script>
var n = 0;
function step() { n++; document.getElementById('raf').style.background = 'rgb(0,' + (n * 7 % 256) + ',0)'; requestAnimationFrame(step); }
requestAnimationFrame(step);
</script></body></html>)");
    AppProcess app(scratch, {"moving.html"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("view1\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    // Probes in the middle of each half: (320, 360) on the animated block, (960, 360) on the block
    // stepped every frame.
    const auto [cx, cy] = onScreen(320, 360);
    const auto [rx, ry] = onScreen(960, 360);
    auto pageShown = [&](const Picture& p) {
        auto css = p.at(cx, cy), raf = p.at(rx, ry);
        // Left: little green and red plus blue above 200, true anywhere between red and blue;
        // right: red and blue both low, true for any green the frame counter gives.
        return css.g < 40 && css.r + css.b > 200 && raf.r < 40 && raf.b < 40;
    };
    Picture before = screenshotWhen(pageShown, 30s);
    ASSERT_TRUE(pageShown(before)) << "see " << keep(before, "moving-page");
    // Both halves change, and go on changing: CSS animations run and animation frames come.
    for (int round = 0; round < 2; ++round) {
        auto moved = [&](const Picture& p) {
            // Each round compares with the picture before it, so both halves must keep changing,
            // not change once.
            return pageShown(p) && apart(p.at(cx, cy), before.at(cx, cy)) > 30 && apart(p.at(rx, ry), before.at(rx, ry)) > 20;
        };
        Picture after = screenshotWhen(moved, 30s);
        ASSERT_TRUE(moved(after)) << "round " << round << ": see " << keep(before, "moving-before") << " and "
                                  << keep(after, "moving-after");
        before = after;
    }
    keep(before, "moving");
}

TEST(AppE2e, APdfsFirstPageIsDrawnInTheWindow) {
    Scratch scratch;
    // colouredPdf gets the RGB components of pure red.
    scratch.file("red.pdf", e2e::colouredPdf("1 0 0"));
    AppProcess app(scratch, {"red.pdf"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("view1\tHandleLoadFinished", 90s)) << app.output() << app.errors();
    // The viewer draws the page from animation frames: a red page in the view's middle.
    auto pageDrawn = [](const Picture& p) {
        int red = 0;
        // A grid of 68 by 34 = 2312 samples over the middle of the view; 100 red ones count the
        // page as drawn.
        for (int x = 300; x < 980; x += 10)
            for (int y = 60; y < 400; y += 10) red += near(p.at(x, y), {255, 0, 0}, 12) ? 1 : 0;
        return red >= 100;
    };
    auto shot = screenshotWhen(pageDrawn, 60s);
    EXPECT_TRUE(pageDrawn(shot)) << "see " << keep(shot, "pdf");
    keep(shot, "pdf");
}

TEST(AppE2e, ASelectInA3DViewOpensOnlyThePagesOwnList) {
    Scratch scratch;
    scratch.file("select.html", R"(<!doctype html><html><head><title>select</title><style>
html,body{margin:0;height:100%;background:#ffe0b2}
select{position:absolute;left:100px;top:100px;width:400px;height:80px;font:40px sans-serif}
</style></head><body><select id="s"><option>alpha</option><option>beta</option><option>gamma</option><option>delta</option></select>
<script>document.getElementById('s').addEventListener('change', function (e) { window.tavlin.postMessage('chose ' + e.target.value); });</script>
</body></html>)");
    AppProcess app(scratch, {"select.html"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("view1\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    // Page point (450, 40) lies above the select on the orange body; orange there means the page
    // has been drawn.
    const auto [bx, by] = onScreen(450, 40);
    screenshotWhen([&](const Picture& p) { return near(p.at(bx, by), {0xff, 0xe0, 0xb2}, 8); }, 30s);
    // The page's list opens under the select: white where the page is orange.
    const auto [sx, sy] = onScreen(300, 140);
    const auto [lx, ly] = onScreen(450, 300);
    click(sx, sy);
    auto listOpen = [&](const Picture& p) { return near(p.at(lx, ly), {255, 255, 255}, 8); };
    auto open = screenshotWhen(listOpen, 30s);
    ASSERT_TRUE(listOpen(open)) << "see " << keep(open, "select-open");
    // Nothing else opened: the screen around the window is empty.
    auto whole = screenshot(1920, 1080);
    int lit = 0;
    // Samples every eighth pixel right of or below the 1280 by 720 window; each must be black
    // within 4.
    for (int x = 0; x < whole.width; x += 8)
        for (int y = 0; y < whole.height; y += 8)
            if ((x >= 1280 || y >= 720) && !near(whole.at(x, y), {0, 0, 0}, 4)) ++lit;
    EXPECT_EQ(lit, 0) << "see " << keep(whole, "select-screen");
    // The first click on an item picks it.
    const auto [gx, gy] = onScreen(300, 325);
    click(gx, gy);
    EXPECT_TRUE(app.waitForOutput("view1\tHandleMessageEmitted\tchose gamma", 30s)) << app.output();
    // Once the choice is made the list closes, and the probe turns back from white.
    auto closed = screenshotWhen([&](const Picture& p) { return !listOpen(p); }, 30s);
    EXPECT_FALSE(listOpen(closed)) << "see " << keep(closed, "select-chosen");
    keep(closed, "select-chosen");
}

TEST(AppE2e, AProtocolActivationShowsThatItsAddressCouldNotBeOpened) {
    Scratch scratch;
    // The only argument is an address whose scheme the app cannot load.
    AppProcess app(scratch, {"corvane-atelier:open/x"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    // The failure is reported with its cause and the address, tagged by the first view.
    EXPECT_TRUE(app.waitForOutput("view1\tHandleLoadFailed\tUnsupportedUriScheme,corvane-atelier:open/x", 60s))
        << app.output();
    // The message page is recognised by its expected colour at (640, 120).
    auto said = [](const Picture& p) { return near(p.at(640, 120), {0x37, 0x47, 0x4f}, 6); };
    auto shot = screenshotWhen(said, 30s);
    EXPECT_TRUE(said(shot)) << "see " << keep(shot, "protocol");
    keep(shot, "protocol");
}

TEST(AppE2e, AScenarioDestroysADrawnViewAndTheSceneGoesOn) {
    Scratch scratch;
    const std::string url = "file://" + scratch.file("blue.html", page("#2962ff"));
    // The script loads the page into view a, lets it draw frames, sleeps, destroys a, then makes
    // view b with the same page and waits for its load.
    const std::string script = scratch.file("destroy.txt", "new3d a 640 360\nloadUrl a \"" + url +
                                                               "\"\nwait a HandleLoadFinished * 60\nframe a 60\nsleep 300\ndestroy a\n"
                                                               "new3d b 640 360\nloadUrl b \"" + url + "\"\nwait b HandleLoadFinished * 60\n");
    AppProcess app(scratch, {script});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    // Reaching b's load shows the scenario ran past the destroy; the app staying up shows the
    // destroy did not end it.
    EXPECT_TRUE(app.waitForOutput("b\tHandleLoadFinished", 150s)) << app.output() << app.errors();
    auto blueShown = [](const Picture& p) { return near(p.at(640, 360), {0x29, 0x62, 0xff}, 12); };
    auto shot = screenshotWhen(blueShown, 30s);
    EXPECT_TRUE(blueShown(shot)) << "see " << keep(shot, "destroyed-and-new");
    EXPECT_TRUE(app.running());
}

// A 3D view whose web process dies: the engine hears a failed load with the cause, and the
// view shows the page the engine loads next.
TEST(AppE2e, AKilledWebProcessIsReportedAndTheViewLoadsAgain) {
    Scratch scratch;
    const std::string blue = "file://" + scratch.file("blue.html", page("#2962ff"));
    const std::string green = "file://" + scratch.file("green.html", page("#00c853"));
    // After a's frames a script call answers with framed; the script then waits for a failed load
    // before loading green.
    const std::string script = scratch.file("lost.txt", "new3d a 640 360\nloadUrl a \"" + blue +
                                                            "\"\nwait a HandleLoadFinished * 60\nframe a 60\n"
                                                            "executeJavaScript a \"1\" framed\nwait a HandleJavaScriptResult * 30\n"
                                                            "wait a HandleLoadFailed * 300\nloadUrl a \"" + green +
                                                            "\"\nwait a HandleLoadFinished * 60\n");
    AppProcess app(scratch, {script});
    ASSERT_TRUE(app.waitFor("frame-shown", 90s)) << app.errors();
    ASSERT_TRUE(app.waitForOutput("a\tHandleLoadFinished", 60s)) << app.output() << app.errors();
    // shows makes a check of the window centre for one colour.
    auto shows = [](Picture::Rgb colour) { return [colour](const Picture& p) { return near(p.at(640, 360), colour, 12); }; };
    auto shot = screenshotWhen(shows({0x29, 0x62, 0xff}), 30s);
    ASSERT_TRUE(shows({0x29, 0x62, 0xff})(shot)) << "see " << keep(shot, "lost-before");
    // A dead page draws no frame: the kill comes once the scenario has had its frames.
    ASSERT_TRUE(app.waitForOutput("a\tHandleJavaScriptResult\tframed,", 90s)) << app.output() << app.errors();
    // killWebProcesses must find at least one web process under the app's pid.
    ASSERT_GT(e2e::killWebProcesses(app.pid()), 0);
    // The lost process appears as a failed load of the blue address with cause Unknown, and the
    // app also prints a line naming the cause.
    EXPECT_TRUE(app.waitForOutput("a\tHandleLoadFailed\tUnknown," + blue, 60s)) << app.output() << app.errors();
    EXPECT_NE(app.output().find("The page's web process ended (it crashed or was killed)"), std::string::npos);
    // The script's next load brings the green page into the same view.
    shot = screenshotWhen(shows({0x00, 0xc8, 0x53}), 60s);
    EXPECT_TRUE(shows({0x00, 0xc8, 0x53})(shot)) << "see " << keep(shot, "lost-and-loaded") << "\n" << app.output() << app.errors();
    keep(shot, "lost-and-loaded");
    EXPECT_TRUE(app.running());
}

TEST(AppE2e, TheWindowOnlyRoadShowsTheSceneWithoutASplashPage) {
    Scratch scratch;
    // The window-only option runs without a splash page.
    AppProcess app(scratch, {}, {"ENGINE_OPTIONS=window-only"});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    // The corner must be neither the manifest colour nor a second fixed colour within 2.
    auto sceneShown = [](const Picture& p) { return !near(p.at(20, 20), kManifestColour) && !near(p.at(20, 20), {0x10, 0x14, 0x18}, 2); };
    auto shot = screenshotWhen(sceneShown, 30s);
    EXPECT_TRUE(sceneShown(shot)) << "see " << keep(shot, "window-only");
    keep(shot, "window-only");
}

TEST(AppE2e, BadInputGetsAClearMessageAndTheRunningAppGoesOn) {
    Scratch scratch;
    // An unknown option ends with status 2 and names the option on standard error.
    Finished option = run(scratch, {"--bogus"}, 30s);
    EXPECT_EQ(option.status, 2);
    EXPECT_NE(option.err.find("unknown option --bogus"), std::string::npos) << option.err;

    AppProcess app(scratch, {});
    ASSERT_TRUE(app.waitFor("frame-shown", 150s)) << app.errors();
    // With the app running, a missing file ends the second start with status 1 and names the full
    // path.
    Finished missing = run(scratch, {scratch.path() + "/missing.pdf"}, 60s);
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no such file: " + scratch.path() + "/missing.pdf"), std::string::npos) << missing.err;
    // A bad second start must not disturb the running app.
    Finished later = run(scratch, {"--bogus"}, 30s);
    EXPECT_EQ(later.status, 2);
    EXPECT_TRUE(app.running());
    // A good file after the failures still reaches the running app as view2.
    Finished fine = run(scratch, {scratch.file("ok.html", page("#ffffff"))}, 60s);
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_TRUE(app.waitForOutput("view2\tHandleLoadFinished", 60s)) << app.errors();
}

}  // namespace
}  // namespace appe2e
