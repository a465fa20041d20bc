// Assembles the packaged PDF.js generic viewer into one self-contained page and writes it as
// C++ source, in pieces of at most 10,000 bytes.
//
//   node build-page.mjs <pdf.js dir> <node_modules dir> <output .cpp> [<output .html>]
//
// The pdf.js dir holds build/ and web/ as Debian's libjs-pdf installs them. The optional .html
// output is the same page, for looking at it in a browser.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";

import { cppPiece, splitPieces } from "./cpp-source.mjs";
import { drawnIcons, packagedStandIns } from "./icons.mjs";
import { englishLocale } from "./locale.mjs";

const [pdfjsDir, nodeModulesDir, outputCpp, outputHtml] = process.argv.slice(2).map((argument) => argument && path.resolve(argument));
if (!outputCpp) {
  console.error("usage: node build-page.mjs <pdf.js dir> <node_modules dir> <output .cpp> [<output .html>]");
  process.exit(2);
}

function fail(message) {
  console.error("PDF viewer page: " + message);
  process.exit(1);
}

const placeholder = "$PDF_URL_PLACEHOLDER";
const pieceLimit = 10000;

const terserPath = path.join(nodeModulesDir, "terser");
if (!existsSync(path.join(terserPath, "package.json"))) {
  fail("terser is missing from " + nodeModulesDir + "; run scripts/setup (npm ci) to install the version pinned in package-lock.json");
}
const { minify } = createRequire(import.meta.url)(terserPath);

function readInput(relative) {
  const file = path.join(pdfjsDir, relative);
  if (!existsSync(file)) {
    fail(file + " not found; install libjs-pdf (scripts/setup)");
  }
  return readFileSync(file, "utf8").replace(/^\uFEFF/, "");
}

// A changed upstream file must stop the build rather than yield a page that silently lacks a change.
function expectOnce(text, pattern, what) {
  const matches = text.match(new RegExp(pattern.source, pattern.flags.includes("g") ? pattern.flags : pattern.flags + "g"));
  if (!matches || matches.length !== 1) {
    fail("viewer.js: expected exactly one " + what + ", found " + (matches ? matches.length : 0) + "; the packaged viewer has changed");
  }
}

function patchOnce(text, pattern, replacement, what) {
  expectOnce(text, pattern, what);
  return text.replace(pattern, replacement);
}

// Class and function names are kept, as PDF.js's own minified builds keep them: nothing
// promises that its code never reads them.
async function minifyScript(source, name) {
  const result = await minify(source, {
    compress: {},
    mangle: true,
    keep_classnames: true,
    keep_fnames: true,
    format: { ascii_only: true, inline_script: true, comments: "some" },
  });
  if (!result.code) {
    fail("terser produced no output for " + name);
  }
  return result.code;
}

// A JavaScript string literal that is safe inside a <script> element: ASCII only, and no "<"
// at all, so neither "</script" nor "<!--" can occur in it.
function scriptSafeStringLiteral(text) {
  return JSON.stringify(text)
    .replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"))
    .replace(/</g, "\\x3c");
}

// --- The scripts --------------------------------------------------------------------------

const libraryText = readInput("build/pdf.js");
const workerText = readInput("build/pdf.worker.js");
let viewerText = readInput("web/viewer.js");

viewerText = patchOnce(viewerText, /(\bdefaultUrl:\s*\{\s*value:\s*)"[^"]*"/,
  (_, head) => head + JSON.stringify(placeholder), "defaultUrl option");
// Without a workerSrc option the viewer copies only workerPort into GlobalWorkerOptions, and
// its fallback `workerSrc ||= AppOptions.get("workerSrc")` keeps the data URL set before it.
viewerText = patchOnce(viewerText, /,\s*workerSrc:\s*\{\s*value:\s*"[^"]*",\s*kind:\s*OptionKind\.WORKER\s*\}/,
  "", "workerSrc option");
expectOnce(viewerText, /\bworkerPort:\s*\{\s*value:\s*null,\s*kind:\s*OptionKind\.WORKER\s*\}/, "workerPort option");
{
  const workerKinds = viewerText.match(/kind:\s*OptionKind\.WORKER\b/g) || [];
  if (workerKinds.length !== 1) {
    fail("viewer.js: expected workerPort to be the only option of the worker kind, found " + workerKinds.length);
  }
}

// Options that keep a document's content from running script, and that make the viewer read
// its character maps, standard fonts and annotation images from the resolver ("/web/..."),
// with XMLHttpRequest on the main thread: this release's worker would call `fetch`, which
// the page hides.
function setOption(text, option, oldValue, newValue) {
  const literal = (value) => (typeof value === "string" ? JSON.stringify(value) : String(value));
  const pattern = new RegExp("(\\b" + option + ":\\s*\\{\\s*value:\\s*)" + literal(oldValue).replace(/[.*+?^${}()|[\]\\/]/g, "\\$&") + "(?=\\s*,)");
  return patchOnce(text, pattern, (_, head) => head + literal(newValue), option + " option");
}
// Glyphs compiled into functions run a document's font data as script.
viewerText = setOption(viewerText, "isEvalSupported", true, false);
// Documents' own scripts stay off.
viewerText = setOption(viewerText, "enableScripting", true, false);
// Stored preferences (the origin's local storage) could turn either back on.
viewerText = patchOnce(viewerText, /(\bdefaultOptions\.disablePreferences\s*=\s*\{\s*value:\s*)false\b/,
  (_, head) => head + "true", "disablePreferences option");
// The package holds no binary character maps for most scripts: the resolver serves text ones.
viewerText = setOption(viewerText, "cMapPacked", true, false);
expectOnce(viewerText, /\bcMapUrl:\s*\{\s*value:\s*"\.\.\/web\/cmaps\/"/, "cMapUrl option");
expectOnce(viewerText, /\bstandardFontDataUrl:\s*\{\s*value:\s*"\.\.\/web\/standard_fonts\/"/, "standardFontDataUrl option");
viewerText = setOption(viewerText, "imageResourcesPath", "./images/", "../web/images/");
// The page holds English texts only: the viewer's language (its plural rules, its number
// formats) follows them, not the browser's, which may be none ("c").
viewerText = patchOnce(viewerText, /(\bdefaultOptions\.locale\s*=\s*\{\s*value:\s*)navigator\.language\s*\|\|\s*"en-US"/,
  (_, head) => head + '"en-US"', "locale option");
// Not a viewer option in this release: without it the worker fetches these itself.
viewerText = patchOnce(viewerText, /(\n(\s*)isEvalSupported:\s*\{)/,
  (_, head, indent) => "\n" + indent + "useWorkerFetch: {\n" + indent + "  value: false,\n" + indent + "  kind: OptionKind.API\n" + indent + "}," + head,
  "place for the useWorkerFetch option");

// A wrong password must be asked for again. The worker runs on the page's thread here, so
// its answer to a wrong password comes back before the closed dialog's "close" event, and
// that late event cancelled the prompt just opened again. As later releases do, the prompt
// waits for its dialog's close before it takes the next callback and opens again.
viewerText = patchOnce(viewerText, /(class PasswordPrompt \{\s*#updateCallback = null;\s*#reason = null;)/,
  (_, head) => head + "\n  #activeCapability = null;", "password prompt's fields");
viewerText = patchOnce(viewerText,
  /(\basync open\(\) \{\s*)await this\.overlayManager\.open\(this\.dialog\);(\s*const passwordIncorrect\b)/,
  (_, head, tail) => head + "if (this.#activeCapability) {\n      await this.#activeCapability.promise;\n    }\n" +
    "    this.#activeCapability = (0, _pdfjsLib.createPromiseCapability)();\n" +
    "    try {\n      await this.overlayManager.open(this.dialog);\n    } catch (ex) {\n" +
    "      this.#activeCapability.resolve();\n      throw ex;\n    }" + tail,
  "password prompt's open()");
viewerText = patchOnce(viewerText, /(#cancel\(\) \{\s*this\.#invokeCallback\(new Error\("PasswordPrompt cancelled\."\)\);)/,
  (_, head) => head + "\n    this.#activeCapability?.resolve();", "password prompt's #cancel()");
viewerText = patchOnce(viewerText, /\bsetUpdateCallback\(updateCallback, reason\) \{(\s*)(?=this\.#updateCallback = updateCallback;)/,
  (_, indent) => "async setUpdateCallback(updateCallback, reason) {" + indent +
    "if (this.#activeCapability) {" + indent + "  await this.#activeCapability.promise;" + indent + "}" + indent,
  "password prompt's setUpdateCallback()");

const started = Date.now();
const [libraryMin, workerMin, viewerMin] = await Promise.all([
  minifyScript(libraryText, "pdf.js"),
  minifyScript(workerText, "pdf.worker.js"),
  minifyScript(viewerText, "viewer.js"),
]);
if (viewerMin.split(placeholder).length !== 2 || !viewerMin.includes('"' + placeholder + '"')) {
  fail("the minified viewer does not hold the placeholder once in a double-quoted string");
}

// --- The style sheet ----------------------------------------------------------------------

const mimeTypes = { ".svg": "image/svg+xml", ".png": "image/png", ".gif": "image/gif" };
let embeddedImages = 0;
const drawnImages = new Set();

function dataUrl(mimeType, bytes) {
  return "data:" + mimeType + ";base64," + Buffer.from(bytes).toString("base64");
}

let css = readInput("web/viewer.css");
if (/@import\b/i.test(css)) {
  fail("viewer.css imports another style sheet");
}
css = css.replace(/url\(\s*(?:"([^"]*)"|'([^']*)'|([^"'()\s]*))\s*\)/g, (reference, doubleQuoted, singleQuoted, bare) => {
  const target = doubleQuoted ?? singleQuoted ?? bare;
  if (/^data:/i.test(target)) {
    return reference;
  }
  if (/^[a-z][a-z0-9+.-]*:|^\/|^#/i.test(target) || target.includes("*/")) {
    fail("viewer.css: cannot embed " + reference);
  }
  const mimeType = mimeTypes[path.extname(target).toLowerCase()];
  if (!mimeType) {
    fail("viewer.css: no image type known for " + reference);
  }
  const file = path.join(pdfjsDir, "web", target);
  if (existsSync(file)) {
    embeddedImages++;
    return 'url("' + dataUrl(mimeType, readFileSync(file)) + '") /* ' + reference + " */";
  }
  // The package lacks it: a packaged image of another type for the same purpose, or our own shape.
  const name = path.basename(target);
  const standIn = packagedStandIns[name] && path.join(pdfjsDir, "web", path.dirname(target), packagedStandIns[name]);
  if (standIn && existsSync(standIn)) {
    embeddedImages++;
    return 'url("' + dataUrl(mimeTypes[path.extname(standIn)], readFileSync(standIn)) + '") /* ' + reference +
      ", not in the package: " + packagedStandIns[name] + " */";
  }
  if (!drawnIcons[name]) {
    fail("viewer.css: " + reference + " is not in the package and has no drawn stand-in in tools/icons.mjs");
  }
  drawnImages.add(name);
  return 'url("' + dataUrl("image/svg+xml", drawnIcons[name]) + '") /* ' + reference + ", not in the package: drawn */";
});
if (/<\/style/i.test(css)) {
  fail("viewer.css contains </style");
}

// --- The markup ---------------------------------------------------------------------------

const viewerHtml = readInput("web/viewer.html");
const htmlTag = viewerHtml.match(/<html\b[^>]*>/i);
const bodyMatch = viewerHtml.match(/(<body\b[^>]*>)([\s\S]*)<\/body>/i);
if (!htmlTag || !bodyMatch) {
  fail("viewer.html: no <html> or <body> element found");
}
let body = bodyMatch[2]
  .replace(/<script\b[^>]*\bsrc\s*=[^>]*>\s*<\/script\s*>/gi, "")
  .replace(/<link\b[^>]*\bhref\s*=[^>]*>/gi, "");

function hide(markup, id) {
  const tagPattern = new RegExp("<[a-z][a-z0-9]*\\b[^>]*\\sid=\"" + id + "\"[^>]*>", "gi");
  const tags = markup.match(tagPattern) || [];
  if (tags.length !== 1) {
    fail("viewer.html: expected one element with id " + id + ", found " + tags.length);
  }
  return markup.replace(tagPattern, (tag) => {
    const style = tag.match(/\bstyle="([^"]*)"/i);
    if (!style) {
      return tag.replace(/\s*\/?>$/, (end) => ' style="display: none;"' + end);
    }
    // Last, so that it wins over whatever the attribute already says.
    const existing = style[1].trim().replace(/;?$/, ";");
    return tag.replace(style[0], 'style="' + (existing === ";" ? "" : existing + " ") + 'display: none;"');
  });
}
body = hide(body, "toolbarViewerRight");
body = hide(body, "secondaryToolbar");
// Character references keep the page ASCII, like the minified scripts.
body = body.replace(/[^\x00-\x7f]/gu, (c) => "&#" + c.codePointAt(0) + ";");

// --- The page -----------------------------------------------------------------------------

const version = (libraryText.match(/\bpdfjsVersion = '([^']*)'/) || [])[1] || "unknown";
// The English texts, read by the viewer's localisation code from this element.
const localeJson = JSON.stringify(englishLocale(viewerHtml, viewerText, fail))
  .replace(/[\u007f-\uffff]/g, (c) => "\\u" + c.charCodeAt(0).toString(16).padStart(4, "0"))
  .replace(/</g, "\\u003c");

const page = [
  "<!DOCTYPE html>",
  htmlTag[0],
  "<head>",
  '<meta charset="utf-8">',
  '<meta name="viewport" content="width=device-width, initial-scale=1, maximum-scale=1">',
  '<meta name="google" content="notranslate">',
  '<meta http-equiv="X-UA-Compatible" content="IE=edge">',
  "<title>PDF</title>",
  '<script type="application/l10n">' + localeJson + "</script>",
  // The library then reads documents with XMLHttpRequest, which the local-stream origin serves.
  "<script>window.fetch = undefined; window.Response = undefined;</script>",
  "<script>" + libraryMin + "</script>",
  "<script>var workerJsDataUrl = \"data:application/javascript,\" + encodeURIComponent(" +
    scriptSafeStringLiteral(workerMin) + ");\npdfjsLib.GlobalWorkerOptions.workerSrc = workerJsDataUrl;</script>",
  "<script>" + viewerMin + "</script>",
  "<style>\n" + css + "</style>",
  "</head>",
  bodyMatch[1] + body.replace(/\s+$/, "") + "\n" +
    "<script>\n" +
    "// PDF.js generic viewer " + version + ", Copyright Mozilla Foundation, Apache License 2.0.\n" +
    "// Scripts, worker, styles and images are inlined above; this script runs nothing.\n" +
    "</script>",
  "</body>",
  "</html>",
  "",
].join("\n");

// The only "</script" left must be the end tags written above.
{
  const scriptStarts = (page.match(/<script\b/gi) || []).length;
  const scriptEnds = (page.match(/<\/script/gi) || []).length;
  if (scriptStarts !== 6 || scriptEnds !== 6) {
    fail("expected 6 script elements, found " + scriptStarts + " starts and " + scriptEnds + " \"</script\"");
  }
  for (const [, content] of page.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)) {
    if (/<!--/.test(content)) {
      fail("an inlined script contains \"<!--\"");
    }
  }
}
if (page.split(placeholder).length !== 2) {
  fail("the page must hold " + placeholder + " exactly once");
}

// --- Pieces and C++ source ----------------------------------------------------------------

const bytes = Buffer.from(page, "utf8");
const pieces = splitPieces(bytes, pieceLimit, { text: true });

const source = [
  "// Generated by the build from the packaged PDF.js viewer (plugin/pdfviewer/tools/build-page.mjs). Do not edit.",
  "#include \"pdfviewer/PdfViewerPage.h\"",
  "",
  "namespace websurface {",
  "",
  "const std::string_view pdfViewerPagePieces[] = {",
  ...pieces.map((piece, index) => cppPiece(piece, "piece " + index)),
  "};",
  "",
  "const std::size_t pdfViewerPagePieceCount = " + pieces.length + ";",
  "",
  "}  // namespace websurface",
  "",
].join("\n");
writeFileSync(outputCpp, source);
if (outputHtml) {
  writeFileSync(outputHtml, bytes);
}

console.log("PDF viewer page: " + bytes.length + " bytes in " + pieces.length + " pieces, " + embeddedImages +
  " packaged images and " + drawnImages.size + " drawn icons inlined, in " + ((Date.now() - started) / 1000).toFixed(1) + " s");
