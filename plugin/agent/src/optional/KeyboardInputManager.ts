import isTextInputOrTextarea from "../isTextInputOrTextarea";
import IFramePostMessageDomain from "../IFramePostMessageDomain";
import focusedElementIsEditable from "../focusedElementIsEditable";

export interface KeyboardInputManagerOptions {
  enableTextInputEvents?: boolean;
  window?: Window;
}

const backspace = "\b";
const carriageReturn = "\r";
const lineFeed = "\n";

// Input types whose caret can be read and set; others are turned into text fields first.
const selectableInputTypes = ["password", "search", "tel", "text", "url"];

function isSingleCodePoint(text: string): boolean {
  if (text.length === 1) {
    return true;
  }
  if (text.length !== 2) {
    return false;
  }
  return isHighSurrogate(text.charCodeAt(0)) && isLowSurrogate(text.charCodeAt(1));
}

function isHighSurrogate(code: number): boolean {
  return code >= 0xd800 && code <= 0xdbff;
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// How many UTF-16 units the code point ending at `position` takes: 2 for a surrogate pair.
function unitsBefore(text: string, position: number): number {
  return position >= 2 && isLowSurrogate(text.charCodeAt(position - 1)) && isHighSurrogate(text.charCodeAt(position - 2))
    ? 2
    : 1;
}

// How many UTF-16 units the code point starting at `position` takes: 2 for a surrogate pair.
function unitsAfter(text: string, position: number): number {
  return position + 1 < text.length && isHighSurrogate(text.charCodeAt(position)) && isLowSurrogate(text.charCodeAt(position + 1))
    ? 2
    : 1;
}

interface TextState {
  start: number;
  end: number;
  text: string;
}

// Types into the page: the page sees the key events it expects and the text changes under the caret.
export default class KeyboardInputManager {
  private _window: Window;
  private _enableTextInputEvents: boolean;

  constructor(options?: KeyboardInputManagerOptions) {
    this._window = (options && options.window) || window;
    this._enableTextInputEvents = !!(options && options.enableTextInputEvents);
    this._handleWindowMessage = this._handleWindowMessage.bind(this);
    this._window.addEventListener("message", this._handleWindowMessage);
  }

  sendKey(key: string): void {
    const pageWindow = this._window as any;
    const activeElement = this._window.document.activeElement;
    if (activeElement instanceof pageWindow.HTMLIFrameElement) {
      const frameWindow = (activeElement as HTMLIFrameElement).contentWindow;
      if (frameWindow) {
        frameWindow.postMessage({
          domain: IFramePostMessageDomain.IFrameBridgeDownstream,
          message: { type: "tavlin.webview.sendKey", input: key },
        }, "*");
      }
      return;
    }

    let character = key;
    if (key === "Backspace") {
      character = backspace;
    } else if (key === "Enter" || key === lineFeed) {
      character = carriageReturn;
    }

    if (isSingleCodePoint(character)) {
      this._dispatchCharacter(character);
      return;
    }
    if (focusedElementIsEditable(this._window) && (character === "ArrowLeft" || character === "ArrowRight")) {
      this._dispatchCharacter(character);
      return;
    }
    switch (character) {
      case "ArrowUp":
        this._window.scrollBy(0, -50);
        break;
      case "ArrowDown":
        this._window.scrollBy(0, 50);
        break;
      case "ArrowLeft":
        this._window.scrollBy(-50, 0);
        break;
      case "ArrowRight":
        this._window.scrollBy(50, 0);
        break;
    }
  }

  private _handleWindowMessage(event: MessageEvent): void {
    const data = event.data;
    if (!data || data.domain !== IFramePostMessageDomain.IFrameBridgeDownstream) {
      return;
    }
    const message = data.message;
    if (message.type === "tavlin.webview.sendKey") {
      this.sendKey(message.input);
    }
  }

  private _dispatchCharacter(character: string): void {
    const pageWindow = this._window as any;
    const document = this._window.document;
    const target = document.activeElement as HTMLElement | null;

    // Enter in a form's field submits the form, as a real keyboard would, without key events.
    if (character === carriageReturn && target instanceof pageWindow.HTMLInputElement) {
      let form: Element | null = target;
      while (form && !(form instanceof pageWindow.HTMLFormElement)) {
        form = form.parentElement;
      }
      if (form) {
        const submitEvent = new pageWindow.Event("submit", { cancelable: true });
        if (form.dispatchEvent(submitEvent)) {
          (form as HTMLFormElement).submit();
        }
        return;
      }
    }

    if (target && !this._dispatchKeyPressEvents(target, character)) {
      return;
    }
    if (!target || !focusedElementIsEditable(this._window)) {
      return;
    }

    if (target instanceof pageWindow.HTMLInputElement && selectableInputTypes.indexOf((target as HTMLInputElement).type) === -1) {
      (target as HTMLInputElement).type = "text";
    }

    const state = this._readTextState(target);
    const start = state.start;
    const end = state.end;
    const text = state.text;
    switch (character) {
      case backspace:
        if (start === 0 && end === 0) {
          return;
        }
        if (start !== end) {
          this._writeText(target, text.slice(0, start) + text.slice(end));
          this._placeCaret(target, start);
        } else {
          // A character outside the first plane goes whole, never half of its pair.
          const removed = unitsBefore(text, start);
          this._writeText(target, text.slice(0, start - removed) + text.slice(start));
          this._placeCaret(target, start - removed);
        }
        break;
      case "ArrowLeft":
        this._placeCaret(target, start === end ? Math.max(start - unitsBefore(text, start), 0) : start);
        break;
      case "ArrowRight":
        this._placeCaret(target, start === end ? Math.min(end + unitsAfter(text, end), text.length) : end);
        break;
      default:
        this._writeText(target, text.slice(0, start) + character + text.slice(end));
        this._placeCaret(target, start + character.length);
        break;
    }
  }

  // Dispatches all four events even when one is cancelled; false when any was.
  private _dispatchKeyPressEvents(target: Element, key: string): boolean {
    let notCancelled = true;
    notCancelled = this._dispatchKeyboardEvent(target, "keydown", key) && notCancelled;
    notCancelled = this._dispatchKeyboardEvent(target, "keypress", key) && notCancelled;
    if (this._enableTextInputEvents) {
      notCancelled = this._dispatchTextInputEvent(target, key) && notCancelled;
    }
    notCancelled = this._dispatchKeyboardEvent(target, "keyup", key) && notCancelled;
    return notCancelled;
  }

  // Some engines insert a textInput event's data themselves, even for an event made by script,
  // which would put the character in twice (or insert "ArrowLeft" as text). Once the page's
  // listeners have had it, the engine's default is cancelled; only the page's own cancellation
  // counts as cancelled.
  private _dispatchTextInputEvent(target: Element, key: string): boolean {
    const pageWindow = this._window as any;
    const event = this._window.document.createEvent("TextEvent") as any;
    event.initTextEvent("textInput", true, true, this._window, key, 0, "en-US");
    let cancelledByPage = false;
    const preventDefault = event.preventDefault;
    const stopPropagation = event.stopPropagation;
    const stopImmediatePropagation = event.stopImmediatePropagation;
    const cancelEngineDefault = () => {
      if (event.defaultPrevented) {
        cancelledByPage = true;
      }
      preventDefault.call(event);
    };
    event.preventDefault = function () {
      cancelledByPage = true;
      preventDefault.call(event);
    };
    // A listener that stops the event keeps it from reaching the window: cancel right there.
    event.stopPropagation = function () {
      cancelEngineDefault();
      stopPropagation.call(event);
    };
    event.stopImmediatePropagation = function () {
      cancelEngineDefault();
      stopImmediatePropagation.call(event);
    };
    const lastListener = (windowEvent: Event) => {
      if (windowEvent === event) {
        cancelEngineDefault();
      }
    };
    pageWindow.addEventListener("textInput", lastListener);
    try {
      target.dispatchEvent(event);
    } finally {
      pageWindow.removeEventListener("textInput", lastListener);
    }
    return !cancelledByPage;
  }

  private _dispatchKeyboardEvent(target: Element, type: string, key: string): boolean {
    const pageWindow = this._window as any;
    const event = new pageWindow.KeyboardEvent(type, { key: key, bubbles: true, cancelable: true });
    // Pages still read keyCode, which a constructed event leaves at 0.
    Object.defineProperty(event, "keyCode", { value: key.charCodeAt(0) });
    return target.dispatchEvent(event);
  }

  private _readTextState(target: HTMLElement): TextState {
    if (isTextInputOrTextarea(target, this._window)) {
      const field = target as HTMLInputElement;
      return { start: field.selectionStart || 0, end: field.selectionEnd || 0, text: field.value };
    }
    let start = 0;
    let end = 0;
    const selection = this._window.getSelection();
    if (selection && selection.rangeCount > 0) {
      const range = selection.getRangeAt(0);
      if (range.commonAncestorContainer.parentNode === target) {
        start = range.startOffset;
        end = range.endOffset;
      }
    }
    return { start: start, end: end, text: target.innerText || "" };
  }

  // Goes past a value setter that the page put on the element itself, then tells the page.
  private _writeText(target: HTMLElement, text: string): void {
    const pageWindow = this._window as any;
    let prototype: any = null;
    if (target instanceof pageWindow.HTMLInputElement) {
      prototype = pageWindow.HTMLInputElement.prototype;
    } else if (target instanceof pageWindow.HTMLTextAreaElement) {
      prototype = pageWindow.HTMLTextAreaElement.prototype;
    }
    if (prototype) {
      const descriptor = Object.getOwnPropertyDescriptor(prototype, "value") as PropertyDescriptor;
      (descriptor.set as (value: string) => void).call(target, text);
    } else {
      target.innerText = text;
    }
    target.dispatchEvent(new pageWindow.Event("input", { bubbles: true }));
  }

  private _placeCaret(target: HTMLElement, position: number): void {
    if (isTextInputOrTextarea(target, this._window)) {
      (target as HTMLInputElement).setSelectionRange(position, position);
      return;
    }
    // An element whose text has just become empty has no node to hold the caret: leave it.
    const node = target.firstChild;
    const selection = this._window.getSelection();
    if (!node || !selection) {
      return;
    }
    const range = this._window.document.createRange();
    range.setStart(node, position);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  }
}
