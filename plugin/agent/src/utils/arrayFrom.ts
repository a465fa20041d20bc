// Array.from for array-like lists, which older page engines lack.
export default function arrayFrom<T>(list: ArrayLike<T>): T[] {
  const result: T[] = [];
  for (let index = 0; index < list.length; index++) {
    result.push(list[index]);
  }
  return result;
}
