import IFramePostMessageDomain from "../IFramePostMessageDomain";
import flattenPrototypes from "../utils/flattenPrototypes";
import type IPointAdjuster from "./IPointAdjuster";

// Mouse buttons as the plug-in passes them.
export const MouseButton = {
  Left: 0,
  Right: 1,
  Middle: 2,
  None: 3,
};

export interface PointerInputManagerOptions {
  pointAdjuster?: IPointAdjuster;
  window?: Window;
}

function domButton(mouseButton: number): number {
  switch (mouseButton) {
    case MouseButton.Right:
      return 2;
    case MouseButton.Middle:
      return 1;
    default:
      return 0;
  }
}

function domButtons(mouseButton: number): number {
  switch (mouseButton) {
    case MouseButton.Left:
      return 1;
    case MouseButton.Right:
      return 2;
    case MouseButton.Middle:
      return 4;
    default:
      return 0;
  }
}

// Synthesises the pointer and mouse events of a real mouse at page coordinates.
export default class PointerInputManager {
  private _window: Window;
  private _pointAdjuster: IPointAdjuster | undefined;
  private _buttonDown: number;
  private _lastMouseOverElement: Element | null;

  constructor(options?: PointerInputManagerOptions) {
    this._window = (options && options.window) || window;
    this._pointAdjuster = options && options.pointAdjuster;
    this._buttonDown = MouseButton.None;
    this._lastMouseOverElement = null;
    flattenPrototypes(this, PointerInputManager.prototype);
    this._window.addEventListener("message", this._handleWindowMessage);
  }

  click(x: number, y: number): void {
    this.pointerDown(x, y, MouseButton.Left, 1);
    this.pointerUp(x, y, MouseButton.Left, 1);
  }

  // Moves are not adjusted: the plug-in's move coordinates are page coordinates already.
  movePointer(x: number, y: number, moveToOrigin?: boolean): void {
    if (moveToOrigin) {
      x = 0;
      y = 0;
    }
    const element = this._window.document.elementFromPoint(x, y);
    if (this._forwardToIFrame(element, "tavlin.webview.movePointer", x, y)) {
      return;
    }
    if (element) {
      this._dispatch(element, "pointermove", x, y, 0);
      this._dispatch(element, "mousemove", x, y, 0);
    }
    if (element === this._lastMouseOverElement) {
      return;
    }
    const previous = this._lastMouseOverElement;
    if (previous) {
      // Moving into a child stays inside the parent: out and over, but no leave.
      if (!previous.contains(element)) {
        this._dispatch(previous, "pointerleave", x, y, 0, false);
        this._dispatch(previous, "mouseleave", x, y, 0, false);
      }
      this._dispatch(previous, "pointerout", x, y, 0);
      this._dispatch(previous, "mouseout", x, y, 0);
    }
    this._lastMouseOverElement = element;
    if (element) {
      this._dispatch(element, "pointerenter", x, y, 0, false);
      this._dispatch(element, "mouseenter", x, y, 0, false);
      this._dispatch(element, "pointerover", x, y, 0);
      this._dispatch(element, "mouseover", x, y, 0);
    }
  }

  pointerDown(x: number, y: number, mouseButton: number, clickCount: number): void {
    this._pointerDownAt(this._adjust(x), this._adjust(y), mouseButton, clickCount);
  }

  pointerUp(x: number, y: number, mouseButton: number, clickCount: number): void {
    this._pointerUpAt(this._adjust(x), this._adjust(y), mouseButton, clickCount);
  }

  private _adjust(value: number): number {
    return this._pointAdjuster ? this._pointAdjuster.adjust(value) : value;
  }

  private _pointerDownAt(x: number, y: number, mouseButton: number, clickCount: number): void {
    this.movePointer(x, y);
    const element = this._window.document.elementFromPoint(x, y);
    if (!element) {
      return;
    }
    if (this._forwardToIFrame(element, "tavlin.webview.pointerDown", x, y, mouseButton, clickCount)) {
      return;
    }
    const target = this._findClickTarget(element);
    this._buttonDown = mouseButton;
    this._dispatch(target, "pointerdown", x, y, clickCount);
    this._dispatch(target, "mousedown", x, y, clickCount);
    if (mouseButton === MouseButton.Right) {
      this._dispatch(target, "contextmenu", x, y, clickCount);
    }
  }

  private _pointerUpAt(x: number, y: number, mouseButton: number, clickCount: number): void {
    const pageWindow = this._window as any;
    this.movePointer(x, y);
    const element = this._window.document.elementFromPoint(x, y);
    if (!element) {
      return;
    }
    if (this._forwardToIFrame(element, "tavlin.webview.pointerUp", x, y, mouseButton, clickCount)) {
      return;
    }
    const target = this._findClickTarget(element);
    if (target instanceof pageWindow.HTMLElement) {
      (target as HTMLElement).focus();
    }
    this._dispatch(target, "pointerup", x, y, clickCount);
    this._dispatch(target, "mouseup", x, y, clickCount);
    // The click runs a link's, button's or input's default action as their own click() would,
    // but at the point (click() reports 0,0); like click(), a disabled control gets none.
    const disabled = (target instanceof pageWindow.HTMLButtonElement || target instanceof pageWindow.HTMLInputElement) &&
      (target as HTMLButtonElement | HTMLInputElement).disabled;
    if (!disabled) {
      this._dispatch(target, "click", x, y, clickCount);
    }
    if (clickCount === 2) {
      this._dispatch(target, "dblclick", x, y, clickCount);
    }
    this._buttonDown = MouseButton.None;
  }

  // A press on something inside a link or button is a press on the link or button.
  private _findClickTarget(element: Element): Element {
    const pageWindow = this._window as any;
    const root = this._window.document.documentElement;
    let current: Element | null = element;
    while (current) {
      if (current instanceof pageWindow.HTMLElement) {
        const tagName = current.tagName.toLowerCase();
        if (tagName === "a" || tagName === "button") {
          return current;
        }
      }
      if (current === root) {
        break;
      }
      current = current.parentElement;
    }
    return element;
  }

  private _forwardToIFrame(element: Element | null, type: string, x: number, y: number, mouseButton?: number, clickCount?: number): boolean {
    const pageWindow = this._window as any;
    if (!(element instanceof pageWindow.HTMLIFrameElement)) {
      return false;
    }
    const frameWindow = (element as HTMLIFrameElement).contentWindow;
    if (!frameWindow) {
      return false;
    }
    const rect = (element as HTMLIFrameElement).getBoundingClientRect();
    const message: any = { type: type, x: x - rect.left, y: y - rect.top };
    if (mouseButton !== undefined) {
      message.mouseButton = mouseButton;
      message.clickCount = clickCount;
    }
    frameWindow.postMessage({ domain: IFramePostMessageDomain.IFrameBridgeDownstream, message: message }, "*");
    return true;
  }

  // Forwarded points were computed by the parent from adjusted values: never adjust them again.
  private _handleWindowMessage(event: MessageEvent): void {
    const data = event.data;
    if (!data || data.domain !== IFramePostMessageDomain.IFrameBridgeDownstream) {
      return;
    }
    const message = data.message;
    switch (message.type) {
      case "tavlin.webview.movePointer":
        this.movePointer(message.x, message.y);
        break;
      case "tavlin.webview.pointerDown":
        this._pointerDownAt(message.x, message.y, message.mouseButton, message.clickCount);
        break;
      case "tavlin.webview.pointerUp":
        this._pointerUpAt(message.x, message.y, message.mouseButton, message.clickCount);
        break;
      case "tavlin.webview.click":
        this._pointerDownAt(message.x, message.y, MouseButton.Left, 1);
        this._pointerUpAt(message.x, message.y, MouseButton.Left, 1);
        break;
    }
  }

  private _dispatch(target: Element, type: string, x: number, y: number, detail: number, bubbles?: boolean): boolean {
    const pageWindow = this._window as any;
    const EventConstructor = pageWindow.PointerEvent || pageWindow.MouseEvent;
    // Releases and clicks report no button, as the DOM does for a mouse.
    const released = type.indexOf("up") !== -1 || type.indexOf("click") !== -1;
    const event = new EventConstructor(type, {
      bubbles: bubbles !== false,
      cancelable: true,
      screenX: x,
      clientX: x,
      screenY: y,
      clientY: y,
      button: released ? 0 : domButton(this._buttonDown),
      buttons: released ? 0 : domButtons(this._buttonDown),
      pointerId: 1,
      pointerType: "mouse",
      detail: detail,
      isPrimary: true,
    });
    return target.dispatchEvent(event);
  }
}
