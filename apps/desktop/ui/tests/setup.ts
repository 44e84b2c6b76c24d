import "@testing-library/jest-dom/vitest";
import { configure } from "@testing-library/react";

// A loaded machine may take seconds to render a screen; waits fail only well past that.
configure({ asyncUtilTimeout: 15000 });
