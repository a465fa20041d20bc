import type IBridge from "./IBridge";

export default abstract class BaseBridge implements IBridge {
  protected _windowReference: Window | undefined;

  constructor(windowReference?: Window) {
    this._windowReference = windowReference;
  }

  protected get _window(): Window {
    return this._windowReference || window;
  }

  abstract postMessage(message: unknown): void;

  // Incoming messages arrive as the window event "tavlinmessage"; other types have no source.
  addEventListener(type: string, listener: EventListener): void {
    if (type === "message") {
      this._window.addEventListener("tavlinmessage", listener);
    }
  }

  removeEventListener(type: string, listener: EventListener): void {
    if (type === "message") {
      this._window.removeEventListener("tavlinmessage", listener);
    }
  }
}
