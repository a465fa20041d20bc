export interface FocusManagerOptions {
  window?: Window;
}

// Takes the focus out of the page and gives it back to the element that had it.
export default class FocusManager {
  private _window: Window;
  private _activeElementDuringLastBlur: Element | null;

  constructor(options?: FocusManagerOptions) {
    this._window = (options && options.window) || window;
    this._activeElementDuringLastBlur = null;
  }

  setFocused(focused: boolean): void {
    const pageWindow = this._window as any;
    const document = this._window.document;
    if (focused) {
      const element = this._activeElementDuringLastBlur || document.activeElement;
      if (element instanceof pageWindow.HTMLElement) {
        (element as HTMLElement).focus();
        this._activeElementDuringLastBlur = null;
      }
    } else {
      const element = document.activeElement;
      this._activeElementDuringLastBlur = element;
      if (element instanceof pageWindow.HTMLElement) {
        (element as HTMLElement).blur();
      }
    }
  }
}
