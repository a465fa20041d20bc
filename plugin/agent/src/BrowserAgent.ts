import EventEmitter from "./utils/EventEmitter";
import IFrameBridge from "./IFrameBridge";
import MessageType from "./MessageType";
import flattenPrototypes from "./utils/flattenPrototypes";
import FocusedInputFieldType from "./FocusedInputFieldType";
import focusedElementIsEditable from "./focusedElementIsEditable";
import getActiveElement from "./getActiveElement";
import checkIfPageBackgroundIsSet from "./checkIfPageBackgroundIsSet";
import type IBridge from "./IBridge";

export interface BrowserAgentOptions {
  defaultBackgroundEnabled?: boolean;
  enableConsoleMessageEvents?: boolean;
  enableFocusedInputFieldEvents?: boolean;
  expectedDevicePixelRatio?: number;
  window?: Window;
}

const consoleMessageType = "tavlin.webview.consoleMessageLogged";

const consoleLevels: Array<[string, string]> = [
  ["log", "LOG"],
  ["info", "LOG"],
  ["debug", "DEBUG"],
  ["error", "ERROR"],
  ["warn", "WARNING"],
];

export default class BrowserAgent extends EventEmitter {
  private _consoleApiPatched: boolean;
  private _consoleMessageEventsEnabled: boolean;
  private _defaultBackgroundEnabled: boolean;
  private _focusedInputField: Element | null;
  private _focusedInputFieldIntervalToken: number;
  private _isInIframe: boolean;
  private _windowReference: Window | undefined;
  private _bridge: IBridge;

  constructor(bridge: IBridge, options: BrowserAgentOptions) {
    super();
    this._consoleApiPatched = false;
    this._consoleMessageEventsEnabled = false;
    this._defaultBackgroundEnabled = true;
    this._focusedInputField = null;
    this._focusedInputFieldIntervalToken = 0;
    this._isInIframe = parent !== window;
    this._windowReference = options.window;
    this._bridge = bridge;

    this._consoleMessageEventsEnabled = !!options.enableConsoleMessageEvents;
    this._windowReference = options.window;
    this._patchConsoleApi();

    if (options.defaultBackgroundEnabled !== undefined) {
      this._defaultBackgroundEnabled = options.defaultBackgroundEnabled;
    }

    flattenPrototypes(this, BrowserAgent.prototype);

    // Only the top window's agent reports to the plug-in.
    this._bridge = this._isInIframe ? new IFrameBridge() : bridge;

    const start = () => {
      if (parent === window) {
        this._whenStyleSheetsLoaded(() => {
          this._postPageTransparency();
          this._checkTransparencyBlocked();
        });
      }
      if (options.enableFocusedInputFieldEvents) {
        this.setFocusedInputFieldEventsEnabled(true);
      }
    };
    const document = this._window.document;
    if (document.readyState === "loading" || !document.head) {
      document.addEventListener("DOMContentLoaded", start);
    } else {
      start();
    }
  }

  private get _window(): Window {
    return this._windowReference || window;
  }

  setConsoleMessageEventsEnabled(enabled: boolean): void {
    this._consoleMessageEventsEnabled = enabled;
    if (enabled) {
      this._patchConsoleApi();
    }
  }

  setDefaultBackgroundEnabled(enabled: boolean): void {
    this._defaultBackgroundEnabled = enabled;
    if (!enabled) {
      this._checkTransparencyBlocked();
    }
  }

  // Once started, polling goes on for the life of the document.
  setFocusedInputFieldEventsEnabled(enabled: boolean): void {
    if (!enabled || this._focusedInputFieldIntervalToken) {
      return;
    }
    this._focusedInputFieldIntervalToken = this._window.setInterval(this._pollFocusedInputField, 200);
  }

  private _pageDeclaresTransparency(): boolean {
    const head = this._window.document.head;
    if (!head) {
      return false;
    }
    const metaElements = head.getElementsByTagName("meta");
    for (let index = 0; index < metaElements.length; index++) {
      const meta = metaElements[index];
      if (meta.getAttribute("name") === "transparent") {
        return meta.getAttribute("content") === "true";
      }
    }
    return false;
  }

  // The page's own background is known once its linked style sheets have arrived (a
  // browser draws the page no sooner); at DOMContentLoaded one may still be on its way.
  // A sheet that failed before this looked fires nothing more: the window's load ends the wait.
  private _whenStyleSheetsLoaded(then: () => void): void {
    const document = this._window.document;
    let done = false;
    const once = () => {
      if (!done) {
        done = true;
        then();
      }
    };
    const links = document.getElementsByTagName("link");
    const waiting: HTMLLinkElement[] = [];
    for (let index = 0; index < links.length; index++) {
      const link = links[index];
      if (link.relList.contains("stylesheet") && !link.relList.contains("alternate") && !link.disabled && !link.sheet) {
        waiting.push(link);
      }
    }
    if (document.readyState === "complete" || waiting.length === 0) {
      once();
      return;
    }
    let left = waiting.length;
    const arrived = () => {
      left -= 1;
      if (left === 0) {
        once();
      }
    };
    for (let index = 0; index < waiting.length; index++) {
      waiting[index].addEventListener("load", arrived, { once: true });
      waiting[index].addEventListener("error", arrived, { once: true });
    }
    this._window.addEventListener("load", once, { once: true });
  }

  private _postPageTransparency(): void {
    this._bridge.postMessage({
      type: MessageType.PageTransparencyDetermined,
      value: this._pageDeclaresTransparency(),
    });
  }

  // A page that wants to be see-through but paints its own background stays opaque: say why.
  private _checkTransparencyBlocked(): void {
    if (!this._pageDeclaresTransparency() && this._defaultBackgroundEnabled) {
      return;
    }
    const result = checkIfPageBackgroundIsSet(this._window);
    if (result.backgroundIsSet) {
      this._bridge.postMessage({ type: MessageType.TransparencyBlockedWarning, value: result.details });
    }
  }

  private _patchConsoleApi(): void {
    if (this._consoleApiPatched || !this._consoleMessageEventsEnabled) {
      return;
    }
    this._consoleApiPatched = true;
    const pageWindow = this._window as any;
    const pageConsole = pageWindow.console;
    for (const [method, level] of consoleLevels) {
      const original = pageConsole[method];
      if (typeof original !== "function") {
        continue;
      }
      const earlier = original.bind(pageConsole);
      pageConsole[method] = (...args: any[]) => {
        if (this._consoleMessageEventsEnabled) {
          try {
            const pieces = args.map((argument) =>
              typeof argument === "object" && !(argument instanceof pageWindow.Error) ? JSON.stringify(argument) : argument);
            this._bridge.postMessage({ type: consoleMessageType, level: level, message: pieces.join(", ") });
          } catch (error) {
            // An argument that cannot become JSON: the call itself still goes through.
          }
        }
        return earlier(...args);
      };
    }
  }

  private _pollFocusedInputField(): void {
    const pageWindow = this._window as any;
    const element = getActiveElement(pageWindow);
    const isIFrame = element instanceof pageWindow.HTMLIFrameElement;
    const editable = focusedElementIsEditable(pageWindow);
    const field = isIFrame || editable ? element : null;
    if (field === this._focusedInputField) {
      return;
    }
    if (this._focusedInputField) {
      this._focusedInputField.removeEventListener("click", this._handleFocusedInputFieldClick);
    }
    if (field) {
      field.addEventListener("click", this._handleFocusedInputFieldClick);
    }
    this._focusedInputField = field;
    this._bridge.postMessage({
      type: MessageType.FocusedInputFieldChanged,
      value: isIFrame ? FocusedInputFieldType.IFrame : editable ? FocusedInputFieldType.Text : FocusedInputFieldType.None,
    });
  }

  // A second tap on a field that already has the focus must bring the keyboard back.
  private _handleFocusedInputFieldClick(): void {
    this._bridge.postMessage({ type: MessageType.FocusedInputFieldChanged, value: FocusedInputFieldType.Text });
  }
}
