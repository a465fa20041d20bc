// Simple icons of our own for the images the style sheet names and the package does not ship.
// The style sheet uses toolbar icons as masks, so only their shape counts: each is a path
// filled in black on a 16 x 16 grid (even-odd, so an inner outline cuts a hole).

const shapes = {
  // Toolbar
  "toolbarButton-sidebarToggle.svg": "M1 2h14v12H1zM6 4v8h7V4zM2.5 4h2v1.5h-2zM2.5 7h2v1.5h-2z",
  "toolbarButton-secondaryToolbarToggle.svg": "M3 3l5 5-5 5-1.4-1.4L5.2 8 1.6 4.4zM9 3l5 5-5 5-1.4-1.4L11.2 8 7.6 4.4z",
  "toolbarButton-pageUp.svg": "M8 2l6 6-1.4 1.4L9 5.8V14H7V5.8L3.4 9.4 2 8z",
  "toolbarButton-pageDown.svg": "M8 14l-6-6 1.4-1.4L7 10.2V2h2v8.2l3.6-3.6L14 8z",
  "toolbarButton-zoomOut.svg": "M2 7h12v2H2z",
  "toolbarButton-zoomIn.svg": "M7 2h2v5h5v2H9v5H7V9H2V7h5z",
  "toolbarButton-menuArrow.svg": "M4 6h8l-4 5z",
  "toolbarButton-search.svg": "M6.5 1a5.5 5.5 0 0 1 4.4 8.8l4.1 4.1-1.4 1.4-4.1-4.1A5.5 5.5 0 1 1 6.5 1zm0 2a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z",
  "toolbarButton-presentationMode.svg": "M1 2h14v9H1zM3 4v5h10V4zM7 11h2v2h3v1.5H4V13h3z",
  "toolbarButton-print.svg": "M4 1h8v4H4zM1 6h14v6h-3v3H4v-3H1zM5.5 10v3.5h5V10z",
  "toolbarButton-openFile.svg": "M1 3h5l1.5 1.5H15V14H1zM2.5 6v6.5h11V6z",
  "toolbarButton-download.svg": "M7 1h2v7.2l2.6-2.6L13 7l-5 5-5-5 1.4-1.4L7 8.2zM1 13h14v2H1z",
  "toolbarButton-bookmark.svg": "M3 1h10v14l-5-4-5 4z",
  "toolbarButton-viewThumbnail.svg": "M2 2h5v5H2zM9 2h5v5H9zM2 9h5v5H2zM9 9h5v5H9z",
  "toolbarButton-viewOutline.svg": "M1 2h2v2H1zM5 2h10v2H5zM3 7h2v2H3zM7 7h8v2H7zM3 12h2v2H3zM7 12h8v2H7z",
  "toolbarButton-viewAttachments.svg": "M4 1h6l3 3v11H4zM5.5 2.5v11h6V5H9V2.5z",
  "toolbarButton-viewLayers.svg": "M8 1l7 4-7 4-7-4zM2.6 8.1L8 11.2l5.4-3.1L15 9l-7 4-7-4z",
  "toolbarButton-currentOutlineItem.svg": "M1 2h14v2H1zM5 7h10v2H5zM1 12h14v2H1zM1 6l3 2-3 2z",
  // Secondary toolbar (hidden in this viewer, drawn so nothing is blank if shown)
  "secondaryToolbarButton-lastPage.svg": "M8 12l-6-6 1.4-1.4L7 8.2V1h2v7.2l3.6-3.6L14 6zM2 13h12v2H2z",
  "secondaryToolbarButton-rotateCw.svg": "M8 3V0l4 4-4 4V5a3 3 0 1 0 3 3h2a5 5 0 1 1-5-5z",
  "secondaryToolbarButton-rotateCcw.svg": "M8 3V0L4 4l4 4V5a3 3 0 1 1-3 3H3a5 5 0 1 0 5-5z",
  "secondaryToolbarButton-selectTool.svg": "M3 1l10 8H8.5l2.5 5-2 1-2.5-5L3 13z",
  "secondaryToolbarButton-handTool.svg": "M4 7V3h1.5v4h1V1.5H8V7h1V2h1.5v5h1V4H13v7a4 4 0 0 1-4 4H7.5A4.5 4.5 0 0 1 3 10.5V7z",
  "secondaryToolbarButton-scrollPage.svg": "M4 1h8v14H4zM5.5 2.5v11h5v-11z",
  "secondaryToolbarButton-scrollVertical.svg": "M4 1h8v6H4zM4 9h8v6H4z",
  "secondaryToolbarButton-scrollHorizontal.svg": "M1 4h6v8H1zM9 4h6v8H9z",
  "secondaryToolbarButton-scrollWrapped.svg": "M1 1h6v6H1zM9 1h6v6H9zM1 9h6v6H1z",
  "secondaryToolbarButton-spreadNone.svg": "M5 2h6v12H5z",
  "secondaryToolbarButton-spreadOdd.svg": "M1 2h6v12H1zM9 2h6v12H9zM2.5 3.5v9h3v-9z",
  "secondaryToolbarButton-spreadEven.svg": "M1 2h6v12H1zM9 2h6v12H9zM10.5 3.5v9h3v-9z",
  // Outline tree
  "treeitem-collapsed.svg": "M5 3l6 5-6 5z",
  "treeitem-expanded.svg": "M3 5h10l-5 6z",
};

export const drawnIcons = Object.fromEntries(
  Object.entries(shapes).map(([name, path]) => [
    name,
    '<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">' +
      '<path fill-rule="evenodd" d="' + path + '"/></svg>',
  ]),
);

// Images the style sheet names under another file type than the package ships a
// stand-in in: the page's loading indicator is a GIF there and an SVG in the package.
export const packagedStandIns = {
  "loading-icon.gif": "loading.svg",
};
