// Calls the page's global function `name` with `args`, as the page's own call, and answers
// tagged: v and the value as text, u (no such function), e and what the script threw.
(function (toNative, name, args) {
    var f;
    try {
        f = globalThis[name];
    } catch (e) {
        return 'u';
    }
    if (typeof f !== 'function') return 'u';
    try {
        var r = f.apply(globalThis, args);
        return toNative('v' + (r === undefined || r === null ? '' : String(r)));
    } catch (e) {
        var m = '';
        try {
            m = String(e);
        } catch (x) {
        }
        return toNative('e' + m);
    }
})
