import MessageType from "../MessageType";
import type IBridge from "../IBridge";

export interface UrlAndTitleChangeManagerOptions {
  window?: Window;
}

// Addresses of error pages and empty documents: the engine is not told about them. Pages of
// the local-stream scheme are posted: the plug-in puts the local file's own address in place
// of the stream URI, or drops the message for its own pages.
const unreportedUrlPrefixes = ["chrome-error://", "about:"];

function startsWith(text: string, prefix: string): boolean {
  return text.lastIndexOf(prefix, 0) === 0;
}

// Tells the plug-in about title and URL changes, including those of single-page applications
// that navigate with the history API.
export default class UrlAndTitleChangeManager {
  private _window: Window;
  private _bridge: IBridge;
  private _lastPostedTitle: string | null;

  constructor(bridge: IBridge, options?: UrlAndTitleChangeManagerOptions) {
    this._window = (options && options.window) || window;
    this._bridge = bridge;
    this._lastPostedTitle = null;
    if (parent !== window) {
      return;
    }
    this._postTitleIfChanged = this._postTitleIfChanged.bind(this);
    this._postUrl = this._postUrl.bind(this);

    this._postTitleIfChanged();
    this._window.setInterval(this._postTitleIfChanged, 200);
    this._postUrl();
    this._patchHistory("pushState");
    this._patchHistory("replaceState");
    this._window.addEventListener("hashchange", this._postUrl);
    this._window.addEventListener("yt-navigate-finish", this._postUrl);
  }

  private _patchHistory(method: "pushState" | "replaceState"): void {
    const history = this._window.history;
    const earlier = history[method];
    const postUrl = this._postUrl;
    history[method] = function (...args: any[]) {
      const result = (earlier as Function).apply(history, args);
      postUrl();
      return result;
    };
  }

  private _postTitleIfChanged(): void {
    const title = this._window.document.title;
    const text = title === undefined ? "" : title;
    if (text !== this._lastPostedTitle) {
      this._lastPostedTitle = text;
      this._bridge.postMessage({ type: MessageType.TitleChanged, value: text });
    }
  }

  // Every trigger posts, also when the URL is the one posted last.
  private _postUrl(): void {
    try {
      const url = this._window.document.URL;
      for (const prefix of unreportedUrlPrefixes) {
        if (startsWith(url, prefix)) {
          return;
        }
      }
      if (url.indexOf(".pdf?file=") !== -1) {
        return;
      }
      this._bridge.postMessage({ type: MessageType.UrlChanged, value: url });
    } catch (error) {
      console.error("An error occurred while handling the URL change.", error);
    }
  }
}
