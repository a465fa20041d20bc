// Page text reaches the control as UTF-16, as it is. A string that is not well-formed (a
// lone surrogate) or holds a NUL would be cut short on its way through UTF-8 and C
// strings, so the page sends it as a list of its clean pieces with those units between
// them as numbers; the control reads either form.
function (s) {
    s = String(s);
    if (s.isWellFormed() && s.indexOf('\0') < 0) return s;
    var p = [], r = /\0|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, l = 0, m;
    while ((m = r.exec(s))) {
        p.push(s.slice(l, m.index), s.charCodeAt(m.index));
        l = m.index + 1;
    }
    p.push(s.slice(l));
    return p;
}
