// Tells the control when the main frame's document has parsed.
(function () {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.platformDomContentLoaded;
    if (!h) return;
    document.addEventListener('DOMContentLoaded', function () {
        h.postMessage(String(location.href));
    }, {once: true});
})();
