const MessageType = {
  FocusedInputFieldChanged: "tavlin.webview.focusedInputFieldChanged",
  PageTransparencyDetermined: "tavlin.webview.pageTransparencyDetermined",
  TitleChanged: "tavlin.webview.titleChanged",
  TransparencyBlockedWarning: "tavlin.webview.transparencyBlockedWarning",
  UrlChanged: "tavlin.webview.urlChanged",
};

export default MessageType;
