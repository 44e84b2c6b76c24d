export function App() {
  return <h1 className="tolv-display">Tolv Ubo QX Halvedorn</h1>;
}
