// Maps a coordinate from the plug-in's view of the display to the page's.
export default interface IPointAdjuster {
  adjust(value: number): number;
}
