import BaseBridge from "../BaseBridge";

// Posts through the page object that the plug-in adds to every page.
export default class UwpBridge extends BaseBridge {
  postMessage(message: unknown): void {
    const text = typeof message === "string" ? message : JSON.stringify(message);
    (this._window._tavlinBridge as TavlinPageBridge).postMessage(text);
  }
}
