// Tells the control when the main frame's document has begun and when it has parsed.
(function () {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var begun = handlers && handlers.platformDocumentBegun;
    if (begun) begun.postMessage(String(location.href));
    var h = handlers && handlers.platformDomContentLoaded;
    if (!h) return;
    document.addEventListener('DOMContentLoaded', function () {
        h.postMessage(String(location.href));
    }, {once: true});
})();
