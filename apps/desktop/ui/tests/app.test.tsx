import { render, screen } from "@testing-library/react";
import { App } from "../src/App";

test("renders the product name", () => {
  render(<App />);
  expect(screen.getByText("Tolv Ubo QX Halvedorn")).toBeInTheDocument();
});
