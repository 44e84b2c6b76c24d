// A brand image shrunk by the build to the size it is shown at (scripts/display-images.mjs).
declare module "*.png?display" {
  const url: string;
  export default url;
}
