// Copies the methods of the prototype chain onto the instance, bound to it, so that they can be
// handed out as listeners and timer callbacks and still work without their object.
export default function flattenPrototypes(instance: any, prototype: any): void {
  const copied: { [name: string]: boolean } = {};
  let current = prototype;
  while (current && !(current.constructor && current.constructor.name === "Object")) {
    const names = Object.getOwnPropertyNames(current);
    for (const name of names) {
      const descriptor = Object.getOwnPropertyDescriptor(current, name);
      if (!descriptor || descriptor.get || descriptor.set) {
        continue;
      }
      // The chain is walked from the most derived prototype: an override wins over its base.
      if (typeof descriptor.value === "function" && name !== "constructor" && !copied[name]) {
        copied[name] = true;
        instance[name] = descriptor.value.bind(instance);
      }
    }
    current = Object.getPrototypeOf(current);
  }
}
