// The agent's own module registry. The bundle's register calls go here rather than to a
// global System, so a page's own module loader is never touched.

interface TavlinModuleDeclaration {
  setters: Array<((dependency: any) => void) | undefined>;
  execute: () => void;
}

type TavlinExportFunction = (name: string, value: any) => any;

interface TavlinModuleContext {
  id: string;
  import: (id: string) => Promise<any>;
}

type TavlinModuleFactory = (exportFunction: TavlinExportFunction, context: TavlinModuleContext) => TavlinModuleDeclaration;

interface TavlinModuleDefinition {
  dependencies: string[];
  factory: TavlinModuleFactory;
}

interface TavlinModuleSystem {
  _definitions: { [id: string]: TavlinModuleDefinition };
  _exports: { [id: string]: any };
  register(id: string, dependencies: string[], factory: TavlinModuleFactory): void;
  registerExternal(id: string, moduleExports: any): void;
  require(id: string): any;
}

// Reused when the bundle is evaluated again in the same window; the tables start empty each time.
var _tavlinSystem: TavlinModuleSystem = _tavlinSystem! || ({} as TavlinModuleSystem);

(function (system: TavlinModuleSystem) {
  var hasOwn = function (table: object, id: string): boolean {
    return Object.prototype.hasOwnProperty.call(table, id);
  };

  system._definitions = {};
  system._exports = {};

  system.register = function (id, dependencies, factory) {
    system._definitions[id] = { dependencies: dependencies, factory: factory };
  };

  system.registerExternal = function (id, moduleExports) {
    system._exports[id] = moduleExports;
  };

  system.require = function require(id) {
    if (hasOwn(system._exports, id)) {
      return system._exports[id];
    }
    if (!hasOwn(system._definitions, id)) {
      throw new Error("Cannot resolve '" + id + "'");
    }
    var definition = system._definitions[id];
    // Stored before the factory runs, so a module caught in a cycle sees what is exported so far.
    var moduleExports: { [name: string]: any } = {};
    system._exports[id] = moduleExports;
    var declaration = definition.factory(
      function (name, value) {
        moduleExports[name] = value;
        return value;
      },
      {
        id: id,
        import: function (dependencyId) {
          return new Promise(function (resolve) {
            resolve(require(dependencyId));
          });
        },
      },
    );
    for (var index = 0; index < definition.dependencies.length; index++) {
      var dependencyExports = require(definition.dependencies[index]);
      var setter = declaration.setters[index];
      if (setter) {
        setter(dependencyExports);
      }
    }
    declaration.execute();
    return moduleExports;
  };
})(_tavlinSystem);
