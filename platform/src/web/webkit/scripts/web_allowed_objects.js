// Makes each web-allowed object a page object whose methods post [object, method, text] to
// the control. `objects`: a list of [name, [method, ...]].
(function (toNative, objects) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.platformWebAllowedObject;
    if (!h) return;
    function def(name, methods) {
        var o = {};
        methods.forEach(function (m) {
            o[m] = function (text) {
                h.postMessage([name, m, toNative(text)]);
            };
        });
        Object.defineProperty(window, name, {value: Object.freeze(o), configurable: true, writable: true, enumerable: false});
    }
    objects.forEach(function (o) {
        def(o[0], o[1]);
    });
})
