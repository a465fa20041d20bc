// The viewer's English texts, as the dictionary its localisation code reads from an embedded
// <script type="application/l10n"> element. The package ships no English resource file, so
// the texts come from the package itself: the markup's own English (text and title or
// placeholder attributes of every element with a data-l10n-id), the English defaults in
// viewer.js, and the few texts neither holds, written here.

const ownTexts = {
  // Plural forms go through the localisation code's plural macro.
  find_match_count: { textContent: "{[ plural(total) ]}" },
  find_match_count_limit: { textContent: "{[ plural(limit) ]}" },
  password_invalid: { textContent: "Invalid password. Please try again." },
  text_annotation_type: { alt: "[{{type}} Annotation]" },
  annotation_date_string: { textContent: "{{date}}, {{time}}" },
};

const entities = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

function decodeEntities(text) {
  return text.replace(/&(#x[0-9a-f]+|#[0-9]+|[a-z]+);/gi, (whole, name) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return String.fromCodePoint(code);
    }
    return entities[name.toLowerCase()] ?? whole;
  });
}

function attribute(tag, name) {
  const match = tag.match(new RegExp("\\s" + name + "\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')", "i"));
  return match ? decodeEntities(match[1] ?? match[2]) : null;
}

function set(dictionary, id, property, value) {
  (dictionary[id] ??= {})[property] = value;
}

// `fail` is called with a message when the package no longer looks as expected.
export function englishLocale(viewerHtml, viewerJs, fail) {
  const dictionary = {};

  // The markup: an element's own text is what precedes its first child element.
  for (const match of viewerHtml.matchAll(/<[a-z][a-z0-9]*\b[^>]*\sdata-l10n-id="([^"]+)"[^>]*>([^<]*)/gi)) {
    const [tag] = match[0].match(/^<[^>]*>/);
    const id = match[1];
    const text = decodeEntities(match[2]).replace(/\s+/g, " ").trim();
    if (text) set(dictionary, id, "textContent", text);
    for (const property of ["title", "placeholder"]) {
      const value = attribute(tag, property);
      if (value) set(dictionary, id, property, value);
    }
  }

  // The script's defaults: English with the placeholders its callers fill in.
  const defaults = viewerJs.match(/\bconst DEFAULT_L10N_STRINGS = (\{[\s\S]*?\n\});/);
  if (!defaults) {
    fail("viewer.js: DEFAULT_L10N_STRINGS not found; the packaged viewer has changed");
  }
  const strings = Function('"use strict"; return (' + defaults[1] + ");")();
  for (const [key, value] of Object.entries(strings)) {
    // "name.property" sets a property; a plain key sets the text.
    const dot = key.lastIndexOf(".");
    if (dot > 0) set(dictionary, key.slice(0, dot), key.slice(dot + 1), value);
    else set(dictionary, key, "textContent", value);
  }

  for (const [id, properties] of Object.entries(ownTexts)) {
    for (const [property, value] of Object.entries(properties)) set(dictionary, id, property, value);
  }

  // Every key the viewer asks for by name must be there, or it shows "{{key}}".
  for (const [, key] of viewerJs.matchAll(/\bl10n\.get\("([^"]+)"/g)) {
    const dot = key.lastIndexOf(".");
    const [id, property] = dot > 0 ? [key.slice(0, dot), key.slice(dot + 1)] : [key, "textContent"];
    if (!dictionary[id]?.[property]) {
      fail("no English text for \"" + key + "\"; add it to tools/locale.mjs");
    }
  }
  if (!dictionary.password_label?.textContent) {
    fail("viewer.html: no password label text found");
  }
  // The localisation code looks locales up by their lower-case names.
  return { default_locale: "en-us", locales: { "en-us": dictionary } };
}
