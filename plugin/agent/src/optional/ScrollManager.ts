import IFramePostMessageDomain from "../IFramePostMessageDomain";
import type IPointAdjuster from "./IPointAdjuster";

export interface ScrollManagerOptions {
  pointAdjuster?: IPointAdjuster;
  window?: Window;
}

// Scrolls what a wheel over the point would scroll: the nearest element that can still move
// that way, the canvas under the pointer, or the page.
export default class ScrollManager {
  private _window: Window;
  private _pointAdjuster: IPointAdjuster | undefined;

  constructor(options?: ScrollManagerOptions) {
    this._window = (options && options.window) || window;
    this._pointAdjuster = options && options.pointAdjuster;
    this._handleWindowMessage = this._handleWindowMessage.bind(this);
    this._window.addEventListener("message", this._handleWindowMessage);
  }

  scrollAtPoint(deltaX: number, deltaY: number, pointerX: number, pointerY: number, comesBackFromIFrame?: boolean): void {
    if (this._pointAdjuster) {
      deltaX = this._pointAdjuster.adjust(deltaX);
      deltaY = this._pointAdjuster.adjust(deltaY);
      pointerX = this._pointAdjuster.adjust(pointerX);
      pointerY = this._pointAdjuster.adjust(pointerY);
    }
    if (deltaX === 0 && deltaY === 0) {
      return;
    }
    const pageWindow = this._window as any;
    const document = this._window.document;
    const scrollingElement = document.scrollingElement;

    let element: Element | null = document.elementFromPoint(pointerX, pointerY) || scrollingElement;
    let found = false;
    while (element) {
      // An open drop-down list takes the wheel itself.
      if (element.tagName === "TAVLIN-DROPDOWN-CONTAINER") {
        return;
      }
      if (element.tagName === "CANVAS" || this._canScroll(element, deltaX, deltaY)) {
        found = true;
        break;
      }
      if (element === scrollingElement || (!comesBackFromIFrame && element instanceof pageWindow.HTMLIFrameElement)) {
        break;
      }
      element = element.parentElement;
    }

    if (!element) {
      this._window.scrollBy(deltaX, deltaY);
      return;
    }

    if (!comesBackFromIFrame && element instanceof pageWindow.HTMLIFrameElement) {
      const frameWindow = (element as HTMLIFrameElement).contentWindow;
      if (frameWindow) {
        const rect = element.getBoundingClientRect();
        frameWindow.postMessage({
          domain: IFramePostMessageDomain.IFrameBridgeDownstream,
          message: {
            type: "tavlin.webview.scrollAtPoint",
            deltaX: deltaX,
            deltaY: deltaY,
            pointerX: pointerX - rect.left,
            pointerY: pointerY - rect.top,
          },
        }, "*");
        return;
      }
    }

    // Nothing in the iframe can move: let the parent scroll around it.
    if (parent !== window && !found) {
      parent.postMessage({
        domain: IFramePostMessageDomain.IFrameBridgeUpstream,
        message: {
          type: "tavlin.webview.iframeUnscrollable",
          deltaX: deltaX,
          deltaY: deltaY,
          pointerX: pointerX,
          pointerY: pointerY,
        },
      }, "*");
      return;
    }

    const htmlElement = element as HTMLElement;
    // A smooth scroll would still be under way when the next delta arrives.
    if (pageWindow.getComputedStyle(element).scrollBehavior === "smooth") {
      htmlElement.style.scrollBehavior = "auto";
    }
    element.scrollTop += deltaY;
    element.scrollLeft += deltaX;
    if (element === document.body && scrollingElement && scrollingElement !== element) {
      scrollingElement.scrollTop += deltaY;
      scrollingElement.scrollLeft += deltaX;
    }
    const WheelEventConstructor = pageWindow.WheelEvent;
    this._dispatchWheelEvent(element, new WheelEventConstructor("wheel", {
      deltaMode: WheelEventConstructor.DOM_DELTA_PIXEL,
      deltaX: deltaX,
      deltaY: deltaY,
      deltaZ: 0,
      screenX: pointerX,
      screenY: pointerY,
      clientX: pointerX,
      clientY: pointerY,
      bubbles: true,
      cancelable: true,
    }));
  }

  // The scroll is done above; the wheel event only tells the page. Some engines also scroll for a
  // wheel event made by script, which would move the element a second time: once the page's
  // listeners have had the event, the engine's default is cancelled.
  private _dispatchWheelEvent(element: Element, event: any): void {
    const pageWindow = this._window as any;
    const preventDefault = event.preventDefault;
    const stopPropagation = event.stopPropagation;
    const stopImmediatePropagation = event.stopImmediatePropagation;
    event.stopPropagation = function () {
      preventDefault.call(event);
      stopPropagation.call(event);
    };
    event.stopImmediatePropagation = function () {
      preventDefault.call(event);
      stopImmediatePropagation.call(event);
    };
    const lastListener = (windowEvent: Event) => {
      if (windowEvent === event) {
        preventDefault.call(event);
      }
    };
    const listenerOptions = { passive: false };
    pageWindow.addEventListener("wheel", lastListener, listenerOptions);
    try {
      element.dispatchEvent(event);
    } finally {
      pageWindow.removeEventListener("wheel", lastListener, listenerOptions);
    }
  }

  // The larger delta decides the direction; a tie counts as horizontal.
  private _canScroll(element: Element, deltaX: number, deltaY: number): boolean {
    const style = this._window.getComputedStyle(element);
    if (Math.abs(deltaY) > Math.abs(deltaX)) {
      const canMove = deltaY > 0
        ? element.scrollHeight - (element.scrollTop + element.clientHeight) > 0
        : element.scrollTop > 0;
      return canMove && (style.overflowY === "scroll" || style.overflowY === "auto");
    }
    const canMove = deltaX > 0
      ? element.scrollWidth - (element.scrollLeft + element.clientWidth) > 0
      : element.scrollLeft > 0;
    return canMove && (style.overflowX === "scroll" || style.overflowX === "auto");
  }

  private _handleWindowMessage(event: MessageEvent): void {
    const data = event.data;
    if (!data) {
      return;
    }
    if (data.domain === IFramePostMessageDomain.IFrameBridgeDownstream) {
      const message = data.message;
      if (message.type === "tavlin.webview.scrollAtPoint") {
        this.scrollAtPoint(message.deltaX, message.deltaY, message.pointerX, message.pointerY);
      }
    } else if (data.domain === IFramePostMessageDomain.IFrameBridgeUpstream) {
      const message = data.message;
      if (message.type === "tavlin.webview.iframeUnscrollable") {
        this._scrollAroundIFrame(event.source, message);
      }
    }
  }

  // Starts the search again on the iframe element in this window, going up past iframes.
  private _scrollAroundIFrame(source: MessageEventSource | null, message: any): void {
    const frames = this._window.document.getElementsByTagName("iframe");
    for (let index = 0; index < frames.length; index++) {
      const frame = frames[index];
      if (frame.contentWindow === source) {
        const rect = frame.getBoundingClientRect();
        this.scrollAtPoint(message.deltaX, message.deltaY, message.pointerX + rect.left, message.pointerY + rect.top, true);
        return;
      }
    }
  }
}
