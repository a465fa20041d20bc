import type IPointAdjuster from "../optional/IPointAdjuster";

// The plug-in computes points at the display's pixel ratio; the page may run at another.
export default class UwpPointAdjuster implements IPointAdjuster {
  private _expectedDevicePixelRatio: number | undefined;

  constructor(expectedDevicePixelRatio?: number) {
    // Without a ratio (the agent in an iframe) the page's own ratio is taken: points pass unchanged.
    this._expectedDevicePixelRatio =
      typeof expectedDevicePixelRatio === "number" && expectedDevicePixelRatio > 0 ? expectedDevicePixelRatio : undefined;
  }

  adjust(value: number): number {
    const expected = this._expectedDevicePixelRatio;
    const actual = window.devicePixelRatio;
    if (expected !== undefined && expected !== actual) {
      return (value * expected) / actual;
    }
    return value;
  }
}
