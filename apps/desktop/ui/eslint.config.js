// The linter checks the rules of hooks and the dependencies of effects and callbacks, and
// typescript-eslint's recommended rules with type information: its parser reads the sources
// through the compiler's own project (tsconfig.json), so a rule sees the types the check sees.
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

const files = ["src/**/*.{ts,tsx}", "tests/**/*.{ts,tsx}", "*.config.ts"];

export default [
  { ignores: ["node_modules/", "scripts/", "eslint.config.js"] },
  ...tseslint.configs.recommendedTypeChecked.map((config) => ({ ...config, files })),
  {
    files,
    languageOptions: {
      parserOptions: { projectService: { allowDefaultProject: ["*.config.ts"] }, tsconfigRootDir: import.meta.dirname },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
      "react-hooks/refs": "error",
      // A promise that passes another's failure on unchanged (lifetime.ts) rejects with what it got.
      "@typescript-eslint/prefer-promise-reject-errors": ["error", { allowThrowingUnknown: true }],
    },
  },
];
