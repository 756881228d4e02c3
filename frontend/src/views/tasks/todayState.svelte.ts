// Whether Today's done section is open: one flag for the page's lifetime,
// kept across openings of the view.
export const todayDoneSection = $state({ open: false });
