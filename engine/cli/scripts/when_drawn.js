// On the PDF viewer's page: answers "document" and, through the page bridge, tells
// "engine-host: document drawn" once the viewer has placed the document and drawn the page
// it shows, "engine-host: document failed" when it cannot open the document, or
// "engine-host: document locked" when it asks for a password. Answers "page" on any other
// page. The document is placed at its own first view, not where the viewer left it in an
// earlier run (it remembers that in the website data): a document the viewer has already
// placed is opened again once the viewer's own placing has ended (when it knows every page,
// or after 10 s), so that placing cannot move the document opened again.
(function () {
    var app = window.PDFViewerApplication, bridge = window._tavlinBridge;
    if (!app || !bridge) return 'page';
    var placed = app.isInitialViewSet ? app.pdfLoadingTask : null;
    PDFViewerApplicationOptions.set('viewOnLoad', 1);
    if (placed) {
        Promise.race([app.pdfViewer.pagesPromise, new Promise(function (r) { setTimeout(r, 10000); })])
            .then(function () { setTimeout(function () { app.open(app.url).catch(failed); }); });
    }
    var told = false, watched = null, timer = setInterval(check, 50);
    function tell(text) {
        if (told) return;
        told = true;
        clearInterval(timer);
        bridge.postMessage(text);
    }
    function failed() { tell('engine-host: document failed'); }
    function check() {
        var task = app.pdfLoadingTask;
        if (!app.eventBus || !task || task === placed) return;
        if (task !== watched) {
            if (!watched) app.eventBus.on('documenterror', failed);
            watched = task;
            task.promise.catch(failed);
        }
        var dialog = app.passwordPrompt && app.passwordPrompt.dialog;
        if (dialog && dialog.open) tell('engine-host: document locked');
        var viewer = app.pdfViewer;
        var page = app.isInitialViewSet && viewer && app.pdfDocument && viewer.getPageView(viewer.currentPageNumber - 1);
        // RenderingStates.FINISHED of the viewer.
        if (page && page.renderingState === 3) tell('engine-host: document drawn');
    }
    check();
    return 'document';
})()
