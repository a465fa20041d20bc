import BaseBridge from "./BaseBridge";

// The bridge of an agent inside an iframe: only the top window's agent talks to the plug-in.
export default class IFrameBridge extends BaseBridge {
  postMessage(message: unknown): void {}
}
